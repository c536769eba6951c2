// The prompt workbench: the built-in templates, the user's overrides of them, and a preview of
// what a run would send.

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/prompt_files.hpp"
#include "app/texts.hpp"
#include "core/embedded.hpp"
#include "llm/chat_model.hpp"
#include "prompts/template_set.hpp"
#include "services/model_helpers.hpp"
#include "services/solve_service.hpp"

namespace brisel::app {

namespace {

// Guards the file operations below: only a name of the built-in tree may become a path in the
// prompt folder.
Status knownPrompt(std::string_view name) {
  if (builtInPrompt(name)) return {};
  return fail(fmt::format(texts::kUnknownPrompt, name));
}

// Line ends as the built-in files have them: every LF (alone or after CR) becomes CR LF.
std::string withCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CR LF pair, because the LF that follows writes its own. "a\r\nb\n" becomes
    // "a\r\nb\r\n", text that already has CR LF stays the same, and a lone CR is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

std::string_view stateWord(prompts::Origin origin) {
  switch (origin) {
    case prompts::Origin::builtin: return texts::kPromptBuiltIn;
    case prompts::Origin::override: return texts::kPromptOverride;
    case prompts::Origin::broken: return texts::kPromptBroken;
  }
  return texts::kPromptBuiltIn;
}

}  // namespace

// The lock covers only the copying of the pointer. The set is const and shared, so a caller can go
// on using it while a save puts another in its place.
std::shared_ptr<const prompts::TemplateSet> App::currentTemplates() const {
  std::lock_guard lock(promptsMu);
  return templates;
}

std::shared_ptr<const prompts::TemplateSet> App::reloadTemplates() {
  const auto folder = PromptFolder::current();
  // Held while the files are read as well, so that a save in between cannot be replaced by an
  // older state of the folder.
  std::lock_guard lock(promptsMu);
  templates = loadPromptTemplates(folder);
  return templates;
}

std::vector<PromptEntry> App::ListPrompts() const {
  // One set serves the whole list, so every state and fault comes from the same load.
  const auto set = currentTemplates();
  std::vector<PromptEntry> entries;
  entries.reserve(builtInPromptNames().size());
  for (const auto& name : builtInPromptNames()) {
    const auto* fault = set->faultOf(name);
    entries.push_back({name, stateWord(set->originOf(name)), fault ? fault->text() : std::string()});
  }
  return entries;
}

Result<PromptTexts> App::ReadPrompt(const std::string& name) const {
  if (auto known = knownPrompt(name); !known) return fail(known.error());
  // Reads the file as it is now, not the set in use, so a file edited by hand since the last load
  // shows up here before ListPrompts knows of it.
  auto saved = PromptFolder::current().read(name);
  if (!saved) return fail(saved.error());
  return PromptTexts{std::string(*builtInPrompt(name)), std::move(*saved)};
}

Status App::SavePrompt(const std::string& name, std::string_view text) {
  if (auto known = knownPrompt(name); !known) return known;
  const auto folder = PromptFolder::current();
  // Taken before the folder is read and held until the swap, so two saves cannot each build a set
  // that lacks the other's change.
  std::lock_guard lock(promptsMu);
  // The set the file would make, with every other override as it is on disk.
  auto overrides = folder.readAll();
  // Takes the place of whatever was read for this name, so a broken file can be repaired by saving
  // over it.
  overrides[name] = prompts::Override{withCrLf(text), name};
  auto trial = std::make_shared<const prompts::TemplateSet>(
      prompts::TemplateSet::load(embedded::resources(), overrides));
  // Only a fault in this template stops the save; broken overrides of others do not. Nothing has
  // been written yet, so the file and the set in use stay as they were.
  if (const auto* fault = trial->faultOf(name)) return fail(fault->text());
  if (auto written = folder.write(name, overrides[name].text); !written) {
    deps.logger.Errorf(texts::kSavePromptFailed, written.error());
    return written;
  }
  // Swapped in only after the write has succeeded, so the set in use does not get ahead of the
  // disk.
  templates = std::move(trial);
  deps.logger.Infof(texts::kPromptSaved, name);
  return {};
}

Status App::ResetPrompt(const std::string& name) {
  if (auto known = knownPrompt(name); !known) return known;
  const auto folder = PromptFolder::current();
  std::lock_guard lock(promptsMu);
  if (auto removed = folder.remove(name); !removed) {
    deps.logger.Errorf(texts::kResetPromptFailed, removed.error());
    return removed;
  }
  // Loads everything again, so changes made by hand to other override files take effect here too.
  templates = loadPromptTemplates(folder);
  deps.logger.Infof(texts::kPromptReset, name);
  return {};
}

Result<PromptPreview> App::PreviewPrompts(const std::string& item,
                                          services::SolveRequest request) const {
  const auto set = currentTemplates();
  auto prepared = services::prepareSolve(*set, item, request);
  if (!prepared) return fail(prepared.error());
  // The preview shows the content of the finished system message, not the prepared prompt itself,
  // so anything SystemMessage does to the text is visible.
  auto system = services::SystemMessage(prepared->systemPrompt);
  return PromptPreview{std::move(system.content), std::move(prepared->userPrompt)};
}

}  // namespace brisel::app
