/*
 * Builds a set of compiled templates from embedded files and user overrides, and renders from it
 * by name. Loading gathers the raw texts in one map, puts the usable overrides in place and then
 * compiles the remaining texts against that map, so built-in templates include the overridden
 * texts too. A template that fails is logged and left out while the others go on. For each
 * override that replaces an embedded file, overrides_ keeps its fault, or an empty optional when
 * it is in use.
 */
#include "prompts/template_set.hpp"

#include <fmt/format.h>

#include "logger/diagnostic.hpp"
#include "prompts/executor.hpp"
#include "prompts/includes.hpp"
#include "prompts/keys.hpp"
#include "prompts/parser.hpp"
#include "prompts/tags.hpp"
#include "prompts/texts.hpp"

namespace brisel::prompts {

namespace {

constexpr std::string_view kTemplateSuffix = ".txt";
// The name of the set itself, which the not-found message quotes.
constexpr std::string_view kSetName = "";

RawTexts readTree(std::span<const EmbeddedFile> files) {
  RawTexts raw;
  for (const auto& file : files) {
    // The map keeps views, so the files' bytes must outlive loading. If a path occurs twice,
    // emplace keeps the first.
    if (file.path.ends_with(kTemplateSuffix)) raw.emplace(file.path, file.bytes);
  }
  return raw;
}

Result<Template> prepare(const std::string& name, std::string_view text, const RawTexts& raw) {
  auto expanded = resolveIncludes(text, folderOf(name), raw, name);
  if (!expanded) return std::unexpected(expanded.error());
  return compileTemplate(name, convertTags(*expanded));
}

}  // namespace

TemplateSet TemplateSet::load(std::span<const EmbeddedFile> files) { return load(files, Overrides{}); }

TemplateSet TemplateSet::load(std::span<const EmbeddedFile> files, const Overrides& overrides) {
  TemplateSet set;
  RawTexts merged = readTree(files);
  if (!overrides.empty()) set.adoptOverrides(merged, overrides);
  for (const auto& [name, text] : merged) {
    // Overrides in use are already compiled. A refused one is not in templates_, so its built-in
    // text is compiled here.
    if (set.templates_.contains(name)) continue;
    auto compiled = prepare(name, text, merged);
    if (!compiled) {
      diag::error(texts::kCompileFailed, {{texts::kKeyName, name}, {texts::kKeyError, compiled.error()}});
      continue;
    }
    set.templates_.emplace(name, std::move(*compiled));
  }
  set.loaded_ = merged.size();
  diag::info(texts::kLoaded, {{texts::kKeyCount, set.loaded_}});
  return set;
}

void TemplateSet::adoptOverrides(RawTexts& merged, const Overrides& overrides) {
  const RawTexts builtin = merged;
  for (const auto& [name, user] : overrides) {
    // All overrides go in before any is compiled, since one may include another. A name without an
    // embedded file is passed over.
    if (auto it = merged.find(name); it != merged.end()) it->second = user.text;
  }
  // An override that fails puts its built-in text back, which may fail another that includes it:
  // the pass repeats until none fails, and the last one compiled what stays.
  std::map<std::string, Template, std::less<>> compiled;
  // If a includes b and b is refused after a compiled, a was expanded from a text no longer in
  // use; the next round compiles it against the built-in b. Each further round needs a new
  // refusal, so the loop ends.
  for (bool reverted = true; reverted;) {
    reverted = false;
    compiled.clear();
    for (const auto& [name, user] : overrides) {
      // During these rounds overrides_ holds only refused names. Skipping names missing from
      // merged also ensures that both finds below succeed.
      if (!merged.contains(name) || overrides_.contains(name)) continue;
      auto result = compileOverride(name, user.text, merged);
      if (result) {
        compiled.emplace(name, std::move(*result));
        continue;
      }
      result.error().file = user.file;
      overrides_.emplace(name, std::move(result.error()));
      merged.find(name)->second = builtin.find(name)->second;
      reverted = true;
    }
  }
  for (auto& [name, tmpl] : compiled) {
    // The empty optional records an override in use; originOf and faultOf rely on it.
    overrides_.emplace(name, std::nullopt);
    templates_.emplace(name, std::move(tmpl));
  }
}

Result<std::string> TemplateSet::Render(std::string_view name, const Values* values) const {
  const auto context = fmt::format(texts::kRenderFailed, name);
  const auto it = templates_.find(name);
  if (it == templates_.end()) {
    return fail(Error::wrap(context, Error(fmt::format(texts::kNoTemplate, quote(name), quote(kSetName)))));
  }
  std::string out;
  // Leaves a quarter on top of the literal text for printed values: 4000 literal bytes reserve
  // 5000. Longer output still grows as needed.
  out.reserve(it->second.literalBytes + it->second.literalBytes / 4);
  // On failure the output written so far is discarded with out, and the caller gets only the
  // error.
  if (auto done = execute(it->second, values, out); !done) return fail(Error::wrap(context, done.error()));
  return out;
}

std::vector<std::string> TemplateSet::names() const {
  std::vector<std::string> out;
  out.reserve(templates_.size());
  for (const auto& [name, compiled] : templates_) out.push_back(name);
  return out;
}

std::optional<TemplateKeys> TemplateSet::keysOf(std::string_view name) const {
  const auto it = templates_.find(name);
  if (it == templates_.end()) return std::nullopt;
  return collectKeys(it->second);
}

Origin TemplateSet::originOf(std::string_view name) const {
  const auto it = overrides_.find(name);
  if (it == overrides_.end()) return Origin::builtin;
  // A stored fault means the override was refused and the name stands for its built-in text.
  return it->second ? Origin::broken : Origin::override;
}

const OverrideFault* TemplateSet::faultOf(std::string_view name) const {
  const auto it = overrides_.find(name);
  // The pointer leads into overrides_, so it must not be used after the set is gone.
  return it == overrides_.end() || !it->second ? nullptr : &*it->second;
}

void TemplateSet::warnBrokenOverrides() const {
  for (const auto& [name, fault] : overrides_) {
    if (!fault) continue;
    diag::warn(texts::kOverrideBroken,
               {{texts::kKeyFile, fault->file}, {texts::kKeyLine, fault->line}, {texts::kKeyError, fault->fault}});
  }
}

}  // namespace brisel::prompts
