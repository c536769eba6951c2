#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.hpp"
#include "core/error.hpp"
#include "prompts/registry.hpp"
#include "prompts/template.hpp"

namespace brisel::prompts {

// The compiled templates of one tree, keyed by template name. Read-only once loaded, so any
// number of threads may render from it at once.
class TemplateSet {
 public:
  // Reads every ".txt" file of `files` (paths relative to the tree), expands includes, rewrites
  // tags and compiles; a file that fails is logged and left out.
  static TemplateSet load(std::span<const EmbeddedFile> files);

  // The whole output, or "渲染模板 <name>: <cause>" with no output.
  Result<std::string> render(std::string_view name, const Values* values) const;

  std::size_t loadedCount() const { return loaded_; }
  std::vector<std::string> names() const;
  std::optional<TemplateKeys> keysOf(std::string_view name) const;

 private:
  std::map<std::string, Template, std::less<>> templates_;
  std::size_t loaded_ = 0;
};

}  // namespace brisel::prompts
