#pragma once

#include <string>
#include <string_view>
#include <vector>

// Rewriting of the prompt files' tag syntax ({% if %}, {{ name }}) into engine syntax.
namespace brisel::prompts {

// The six rewrites, in order: endif, end, else, elif, if, bare-name placeholders.
std::string convertTags(std::string_view text);

// One if / elif condition in engine form: " and " joins, in-lists, == and != tests; any other
// text is returned as written (and the engine decides whether it compiles).
std::string convertCondition(std::string_view condition);

// Every double-quoted item of an in-list body, as engine string literals.
std::vector<std::string> parseStringList(std::string_view items);

// `text` as an engine string literal: double quotes, backslash and control characters escaped
// (so are bytes that are not UTF-8), every other character as is.
std::string quote(std::string_view text);

}  // namespace brisel::prompts
