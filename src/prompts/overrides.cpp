#include "prompts/overrides.hpp"

#include <fmt/format.h>

#include "prompts/parser.hpp"
#include "prompts/tags.hpp"
#include "prompts/texts.hpp"

namespace brisel::prompts {

std::string OverrideFault::text() const { return fmt::format(texts::kZhAtLine, line, fault); }

std::expected<Template, OverrideFault> compileOverride(std::string_view name, std::string_view text,
                                                       const RawTexts& raw) {
  auto expanded = expandIncludes(text, folderOf(name), raw, name);
  if (!expanded) {
    return std::unexpected(OverrideFault{{}, expanded.error().line, describeInChinese(expanded.error())});
  }
  // Tag rewriting keeps lines where they were (but for a tag written across lines), so the
  // engine's lines are the expanded text's.
  auto compiled = compileText(name, convertTags(expanded->text));
  if (!compiled) {
    const auto& fault = compiled.error();
    return std::unexpected(OverrideFault{{}, expanded->lines.original(fault.position.line), describeInChinese(fault)});
  }
  return std::move(*compiled);
}

}  // namespace brisel::prompts
