#pragma once

#include <string>

#include "prompts/template.hpp"

namespace brisel::prompts {

// What stops a template from compiling. The engine reports it in its own English wording; the
// prompt editor shows the same fault in Chinese.
enum class Fault {
  unclosedAction,
  unexpectedEof,  // an if block without its end
  unexpectedElse,
  unexpectedEnd,
  elseAfterElse,
  missingValue,         // detail: "command" or "if"
  undefinedFunction,    // detail: the name, quoted
  unsupportedKeyword,   // detail: the keyword, quoted
  unexpectedCharacter,  // detail: the character, quoted
  unexpectedToken,      // detail: the token, quoted; context: where ("operand", "end", "else")
  unterminatedString,
  badString,  // detail: the literal, quoted
  unclosedParen,
  unexpectedParen,
  notAFunction,  // detail: the operand as written
  tooDeep,       // detail: the limit
};

struct CompileFault {
  Fault fault = Fault::unclosedAction;
  std::string detail;
  std::string context;
  Position position;
};

// "unexpected EOF", as the engine's errors say it.
std::string describe(const CompileFault& fault);
// "未闭合的 {{if}}", as the prompt editor says it.
std::string describeInChinese(const CompileFault& fault);

}  // namespace brisel::prompts
