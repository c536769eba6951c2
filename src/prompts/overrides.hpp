#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "prompts/includes.hpp"
#include "prompts/template.hpp"

// User files that replace built-in templates of the same name, and how their faults are told.
namespace brisel::prompts {

struct Override {
  std::string text;
  std::string file;  // where it was read, for the log
};
// By template name ("math/topic_answer_system.txt").
using Overrides = std::map<std::string, Override, std::less<>>;

// Why an override cannot be used, with the line of the file as the user wrote it.
struct OverrideFault {
  std::string file;
  std::size_t line = 1;
  std::string fault;  // "未闭合的 {{if}}"

  // "第 12 行: 未闭合的 {{if}}"
  std::string text() const;
};

// Compiles the text of template `name` as `raw` (the tree with the overrides in use) expands its
// includes; a fault is told in Chinese, on the line of `text` where it lies (the line of the
// include tag when it lies in an included file).
std::expected<Template, OverrideFault> compileOverride(std::string_view name, std::string_view text,
                                                       const RawTexts& raw);

}  // namespace brisel::prompts
