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
#include "prompts/keys.hpp"
#include "prompts/template.hpp"

namespace brisel::prompts {

// The compiled templates of one tree, keyed by template name. Read-only once loaded, so any
// number of threads may render from it at once. The program loads the embedded tree once, in
// `main`, and hands the set to whoever renders.
class TemplateSet {
 public:
  // Reads every ".txt" file of `files` (paths relative to the tree), expands includes, rewrites
  // tags and compiles; a file that fails is logged and left out.
  static TemplateSet load(std::span<const EmbeddedFile> files);

  // Renders a template by name ("math/topic_answer_system.txt"). `values` may be null, which
  // renders like an empty map. The whole output, or "渲染模板 <name>: <cause>" with no output.
  Result<std::string> Render(std::string_view name, const Values* values) const;
  Result<std::string> Render(std::string_view name, const Values& values) const {
    return Render(name, &values);
  }

  // What the loader saw: ".txt" files read, compiled or not; the names that compiled, sorted; the
  // value keys of one compiled template.
  std::size_t loadedCount() const { return loaded_; }
  std::vector<std::string> names() const;
  std::optional<TemplateKeys> keysOf(std::string_view name) const;

 private:
  std::map<std::string, Template, std::less<>> templates_;
  std::size_t loaded_ = 0;
};

}  // namespace brisel::prompts
