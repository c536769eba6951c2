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

TemplateSet TemplateSet::load(std::span<const EmbeddedFile> files) {
  TemplateSet set;
  const RawTexts raw = readTree(files);
  for (const auto& [name, text] : raw) {
    auto compiled = prepare(name, text, raw);
    if (!compiled) {
      diag::error(texts::kCompileFailed, {{texts::kKeyName, name}, {texts::kKeyError, compiled.error()}});
      continue;
    }
    set.templates_.emplace(name, std::move(*compiled));
  }
  set.loaded_ = raw.size();
  diag::info(texts::kLoaded, {{texts::kKeyCount, set.loaded_}});
  return set;
}

Result<std::string> TemplateSet::Render(std::string_view name, const Values* values) const {
  const auto context = fmt::format(texts::kRenderFailed, name);
  const auto it = templates_.find(name);
  if (it == templates_.end()) {
    return fail(Error::wrap(context, Error(fmt::format(texts::kNoTemplate, quote(name), quote(kSetName)))));
  }
  std::string out;
  out.reserve(it->second.literalBytes + it->second.literalBytes / 4);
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

}  // namespace brisel::prompts
