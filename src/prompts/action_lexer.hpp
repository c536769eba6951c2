#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompts/compile_fault.hpp"
#include "prompts/template.hpp"

// Splits template text into literal text and actions, and actions into tokens.
namespace brisel::prompts {

struct Token {
  // `error` ends the tokens of an action that could not be read, so the parser reports the
  // first fault in text order.
  enum class Kind { leftParen, rightParen, string, field, identifier, error };
  Kind kind = Kind::identifier;
  std::string_view source;  // as written
  std::string value;        // string: unquoted; field: the key; identifier: the name; error: its detail
  Position position;
  Fault fault = Fault::unclosedAction;  // error: what it is
};

// The literal text up to the next action, and that action's tokens (no action at the end of
// the text). Trim markers ("{{- " and " -}}") are already applied to the literal text. After an
// error token the rest of the text is not read.
struct Piece {
  std::string_view literal;
  bool hasAction = false;
  std::vector<Token> tokens;
  Position position;  // of the action's "{{"
};

class ActionLexer {
 public:
  explicit ActionLexer(std::string_view text) : text_(text) {}

  Piece next();

 private:
  void lexAction(Piece& piece);
  bool lexString(Piece& piece);
  void lexName(Piece& piece, Token::Kind kind, std::size_t nameStart);
  bool atRightTrim() const;
  Position positionOf(std::size_t offset);  // offsets asked for only grow
  void addError(Piece& piece, Position position, Fault fault, std::string detail = {});

  std::string_view text_;
  std::size_t pos_ = 0;
  bool trimNext_ = false;  // the last action ended with " -}}"
  std::size_t seen_ = 0, line_ = 1, lineStart_ = 0;  // positionOf's cursor
};

// Decodes the body of a double-quoted literal: \\ \" \a \b \f \n \r \t \v, \xHH, \ooo (octal,
// up to 255), \uHHHH and \UHHHHHHHH (code points, not surrogates); other bytes stand for
// themselves. Nothing for any other escape.
std::optional<std::string> unquote(std::string_view body);

}  // namespace brisel::prompts
