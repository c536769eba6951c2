/*
 * Keeps one template set for the whole process and forwards the free functions to it. Lookups take
 * no lock, so none may overlap with the load that replaces the set.
 */
#include "prompts/registry.hpp"

#include <mutex>

#include "core/embedded.hpp"
#include "prompts/template_set.hpp"

namespace brisel::prompts {

namespace {

// The process-wide set: empty until loadTemplates, read-only afterwards.
TemplateSet& processSet() {
  // Built on first use, so callers do not depend on the initialisation order of globals.
  static TemplateSet set;
  return set;
}

}  // namespace

void loadTemplates() {
  static std::once_flag once;
  std::call_once(once, [] { processSet() = TemplateSet::load(embedded::resources()); });
}

Result<std::string> Render(std::string_view name, const Values* values) {
  return processSet().render(name, values);
}

std::size_t loadedCount() { return processSet().loadedCount(); }

std::vector<std::string> templateNames() { return processSet().names(); }

std::optional<TemplateKeys> keysOf(std::string_view name) { return processSet().keysOf(name); }

}  // namespace brisel::prompts
