#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

// The compiled form of one template: literal text, printed expressions and conditional blocks.
namespace brisel::prompts {

// Values handed to a template; all callers pass strings.
using Values = std::unordered_map<std::string, std::string>;

// Line and column (both from 1) in the converted text, for messages.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

enum class Function { eq, ne, and_, or_ };

struct Call;

// `.NAME`: the value stored under key.
struct Field {
  std::string key;
};
// A string literal, already unquoted.
struct StringConstant {
  std::string value;
};
// `true` / `false`.
struct BoolConstant {
  bool value = false;
};

using Expr = std::variant<Field, StringConstant, BoolConstant, Call>;

struct Call {
  Function function = Function::eq;
  std::vector<Expr> args;
  Position position;
  std::string source;  // as written, for execution messages
};

struct Text {
  std::string bytes;
};
struct Print {
  Expr expr;
};
struct Branch;
// if / else if ... / else: the first branch whose condition holds is output.
struct Conditional {
  std::vector<Branch> branches;
};

using Node = std::variant<Text, Print, Conditional>;

struct Branch {
  std::optional<Expr> condition;  // none for else
  std::vector<Node> body;
};

struct Template {
  std::string name;
  std::vector<Node> nodes;
  std::size_t literalBytes = 0;  // sum of the literal text, a size hint for the output
};

}  // namespace brisel::prompts
