#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace brisel::prompts {

// Values handed to a template; all callers pass strings.
using Values = std::unordered_map<std::string, std::string>;

// Loads, expands, converts and compiles every embedded prompt file once. Call at process start,
// before any other thread exists; later calls do nothing.
void loadTemplates();

// Renders a template by name ("math/topic_answer_system.txt"). `values` may be null, which renders
// like an empty map. On failure the text is empty and the error is "渲染模板 <name>: <cause>".
// Safe from any thread after loadTemplates.
Result<std::string> Render(std::string_view name, const Values* values);
inline Result<std::string> Render(std::string_view name, const Values& values) {
  return Render(name, &values);
}

// What the loader saw, for tests and diagnostics.
std::size_t loadedCount();                  // ".txt" files read, compiled or not
std::vector<std::string> templateNames();   // names that compiled, sorted

// The value keys a compiled template prints ({{ .x }}) and tests (in if / else if conditions).
struct TemplateKeys {
  std::set<std::string> printed;
  std::set<std::string> tested;
};
std::optional<TemplateKeys> keysOf(std::string_view name);

}  // namespace brisel::prompts
