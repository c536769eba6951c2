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
#include "prompts/overrides.hpp"
#include "prompts/template.hpp"

namespace brisel::prompts {

// Where a template of the set comes from.
enum class Origin { builtin, override, broken };

// The compiled templates of one tree, keyed by template name. Read-only once loaded, so any
// number of threads may render from it at once. The program loads the embedded tree with the
// user's overrides at start and again for every start of the service, and hands the set to
// whoever renders.
class TemplateSet {
 public:
  // Reads every ".txt" file of `files` (paths relative to the tree), expands includes, rewrites
  // tags and compiles; a file that fails is logged and left out.
  static TemplateSet load(std::span<const EmbeddedFile> files);
  // The same, with each override whose name is in the tree taking the place of that file, for
  // every use (includes too). An override that does not compile there is not used: the built-in
  // file is, and the set keeps the fault (see warnBrokenOverrides).
  static TemplateSet load(std::span<const EmbeddedFile> files, const Overrides& overrides);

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

  // Whether the template of `name` is the built-in one, an override, or built-in in place of an
  // override that does not compile; and that override's fault.
  Origin originOf(std::string_view name) const;
  const OverrideFault* faultOf(std::string_view name) const;
  // A WARN record in the diagnostic log for each override left unused: file, line and fault.
  void warnBrokenOverrides() const;

 private:
  // Puts the overrides in place in `merged` (the built-in tree) and compiles them until all that
  // are left compile, putting the built-in text back for each that does not.
  void adoptOverrides(RawTexts& merged, const Overrides& overrides);

  std::map<std::string, Template, std::less<>> templates_;
  // Overrides by name: none when in use, else why not.
  std::map<std::string, std::optional<OverrideFault>, std::less<>> overrides_;
  std::size_t loaded_ = 0;
};

}  // namespace brisel::prompts
