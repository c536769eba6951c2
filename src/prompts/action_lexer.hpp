#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "prompts/template.hpp"

// Splits template text into literal text and actions, and actions into tokens.
namespace brisel::prompts {

// A compile failure before the template's name is put in front of it.
struct CompileFailure {
  std::string message;
  Position position;
};
template <class T>
using Compiled = std::expected<T, CompileFailure>;

struct Token {
  enum class Kind { leftParen, rightParen, string, field, identifier };
  Kind kind = Kind::identifier;
  std::string_view source;  // as written
  std::string value;        // string: unquoted; field: the key; identifier: the name
  Position position;
};

// The literal text up to the next action, and that action's tokens (no action at the end of
// the text). Trim markers ("{{- " and " -}}") are already applied to the literal text.
struct Piece {
  std::string_view literal;
  bool hasAction = false;
  std::vector<Token> tokens;
  Position position;  // of the action's "{{"
};

class ActionLexer {
 public:
  explicit ActionLexer(std::string_view text) : text_(text) {}

  Compiled<Piece> next();

 private:
  Compiled<void> lexAction(Piece& piece, std::size_t open);
  Compiled<void> lexString(Piece& piece);
  void lexName(Piece& piece, Token::Kind kind, std::size_t nameStart);
  bool atRightTrim() const;
  Position positionOf(std::size_t offset);
  CompileFailure failure(std::size_t offset, std::string message);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool trimNext_ = false;  // the last action ended with " -}}"
  std::size_t seen_ = 0, line_ = 1, lineStart_ = 0;  // positionOf's cursor (offsets only grow)
};

// Decodes the body of a double-quoted literal: \\ \" \a \b \f \n \r \t \v, \xHH, \ooo (octal,
// up to 255), \uHHHH and \UHHHHHHHH (code points, not surrogates); other bytes stand for
// themselves. Fails on any other escape.
std::expected<std::string, std::string> unquote(std::string_view body);

}  // namespace brisel::prompts
