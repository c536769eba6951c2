#pragma once

#include <string_view>

#include <expected>

#include "core/error.hpp"
#include "prompts/compile_fault.hpp"
#include "prompts/template.hpp"

namespace brisel::prompts {

// Compiles converted template text. Fails with "template: <name>:<line>: <what>" on text outside
// the language: an unclosed action, a stray or missing {{ else }} / {{ end }}, an unknown
// function or keyword, a character outside the action syntax, an empty action, nesting deeper
// than the engine allows.
Result<Template> compileTemplate(std::string_view name, std::string_view text);

// The same, with the fault as a value, for callers that word it themselves.
std::expected<Template, CompileFault> compileText(std::string_view name, std::string_view text);

}  // namespace brisel::prompts
