#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "prompts/template_set.hpp"

namespace brisel::app {

// The built-in prompt tree: the template names, sorted, and the text of one (none for a name
// outside the tree).
const std::vector<std::string>& builtInPromptNames();
std::optional<std::string_view> builtInPrompt(std::string_view name);

// The user's prompt overrides: one file per template, at the template's name below `dir`.
// Callers pass only names of the built-in tree, so a file never lies outside the folder.
class PromptFolder {
 public:
  explicit PromptFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // "prompts" in the configuration folder as it is now.
  static PromptFolder current();

  // The overrides of every built-in template that has a file; a file that cannot be read is
  // logged and left out.
  prompts::Overrides readAll() const;
  // The file of one template, or none.
  Result<std::optional<std::string>> read(std::string_view name) const;
  // Replaces the file in one step (a temporary file beside it, renamed over it), making its
  // folders as needed.
  Status write(std::string_view name, std::string_view text) const;
  // Removes the file; there being none is no fault.
  Status remove(std::string_view name) const;

 private:
  std::filesystem::path fileOf(std::string_view name) const { return dir_ / name; }

  std::filesystem::path dir_;
};

// The built-in tree with the folder's overrides in place, a WARN logged for each override that
// does not compile. For the program's start and every start of the service.
std::shared_ptr<const prompts::TemplateSet> loadPromptTemplates(const PromptFolder& folder);

}  // namespace brisel::app
