#pragma once

#include <set>
#include <string>

#include "prompts/template.hpp"

namespace brisel::prompts {

// The value keys a compiled template prints ({{ .x }}) and tests (in if / else if conditions).
struct TemplateKeys {
  std::set<std::string> printed;
  std::set<std::string> tested;
};

// The keys of `compiled`.
TemplateKeys collectKeys(const Template& compiled);

}  // namespace brisel::prompts
