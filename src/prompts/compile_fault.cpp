/*
 * Turns a compile fault into a message, in English or in Chinese. Both functions choose the
 * wording by the kind of fault and fill in its detail, and for an unexpected token its context
 * too. The position is not part of the text, so a caller that wants it shown has to add it.
 */
#include "prompts/compile_fault.hpp"

#include <fmt/format.h>

#include "prompts/texts.hpp"

namespace brisel::prompts {

namespace {

// The operand context has a wording of its own; any other, such as "end" or "else", is put into
// the one for keyword actions.
std::string chineseContext(std::string_view context) {
  if (context == texts::kOperand) return std::string(texts::kZhOperand);
  return fmt::format(texts::kZhKeywordAction, context);
}

}  // namespace

std::string describe(const CompileFault& f) {
  // Without a default, a compiler that checks enum switches can point out a new Fault that has no
  // wording yet. The empty string at the end is reached only by a value outside the enum.
  switch (f.fault) {
    case Fault::unclosedAction: return std::string(texts::kUnclosedAction);
    case Fault::unexpectedEof: return std::string(texts::kUnexpectedEof);
    case Fault::unexpectedElse: return std::string(texts::kUnexpectedElse);
    case Fault::unexpectedEnd: return std::string(texts::kUnexpectedEnd);
    case Fault::elseAfterElse: return std::string(texts::kElseAfterElse);
    case Fault::missingValue: return fmt::format(texts::kMissingValue, f.detail);
    case Fault::undefinedFunction: return fmt::format(texts::kUndefinedFunction, f.detail);
    case Fault::unsupportedKeyword: return fmt::format(texts::kUnsupportedKeyword, f.detail);
    case Fault::unexpectedCharacter: return fmt::format(texts::kUnexpectedCharacter, f.detail);
    case Fault::unexpectedToken: return fmt::format(texts::kUnexpectedToken, f.detail, f.context);
    case Fault::unterminatedString: return std::string(texts::kUnterminatedString);
    case Fault::badString: return fmt::format(texts::kBadString, f.detail);
    case Fault::unclosedParen: return std::string(texts::kUnclosedParen);
    case Fault::unexpectedParen: return std::string(texts::kUnexpectedParen);
    case Fault::notAFunction: return fmt::format(texts::kNotAFunction, f.detail);
    case Fault::tooDeep: return fmt::format(texts::kTooDeep, f.detail);
  }
  return {};
}

std::string describeInChinese(const CompileFault& f) {
  switch (f.fault) {
    case Fault::unclosedAction: return std::string(texts::kZhUnclosedAction);
    case Fault::unexpectedEof: return std::string(texts::kZhUnexpectedEof);
    case Fault::unexpectedElse: return std::string(texts::kZhUnexpectedElse);
    case Fault::unexpectedEnd: return std::string(texts::kZhUnexpectedEnd);
    case Fault::elseAfterElse: return std::string(texts::kZhElseAfterElse);
    // Two fixed texts instead of a placeholder: the detail "command" picks the first, and any
    // other, such as "if", the one for a condition.
    case Fault::missingValue:
      return std::string(f.detail == texts::kCommand ? texts::kZhMissingCommand : texts::kZhMissingCondition);
    case Fault::undefinedFunction: return fmt::format(texts::kZhUndefinedFunction, f.detail);
    case Fault::unsupportedKeyword: return fmt::format(texts::kZhUnsupportedKeyword, f.detail);
    case Fault::unexpectedCharacter: return fmt::format(texts::kZhUnexpectedCharacter, f.detail);
    // The context is passed first and the detail second, the reverse of describe(), so the two
    // format texts cannot be swapped.
    case Fault::unexpectedToken: return fmt::format(texts::kZhUnexpectedToken, chineseContext(f.context), f.detail);
    case Fault::unterminatedString: return std::string(texts::kZhUnterminatedString);
    case Fault::badString: return fmt::format(texts::kZhBadString, f.detail);
    case Fault::unclosedParen: return std::string(texts::kZhUnclosedParen);
    case Fault::unexpectedParen: return std::string(texts::kZhUnexpectedParen);
    case Fault::notAFunction: return fmt::format(texts::kZhNotAFunction, f.detail);
    case Fault::tooDeep: return fmt::format(texts::kZhTooDeep, f.detail);
  }
  return {};
}

}  // namespace brisel::prompts
