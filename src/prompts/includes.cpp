/*
 * Replaces include tags in template text with the texts they name, taken from a map of raw texts
 * and expanded in the same way first. expand() guards against cycles and keeps the stack of names,
 * expandTags() finds and replaces the tags of one text, and expandFound() applies the limits and
 * calls expand() again for the included text. For the outermost text a LineMap can follow each
 * replacement, so that a line of the result can be traced back to the line as written.
 */
#include "prompts/includes.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

#include "logger/diagnostic.hpp"
#include "prompts/texts.hpp"

namespace brisel::prompts {

namespace {

// Bounds that only a runaway tree reaches (the built-in one includes a handful of fragments).
constexpr std::size_t kMaxIncludes = 256;
constexpr std::size_t kMaxExpandedBytes = 16 << 20;

RE2::Options byteOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // byte-wise, as in the tag rewrites
  return options;
}

const RE2& includeTag() {
  // Group 1 is the path. \s also matches line breaks, so a tag may span several lines. The
  // optional "-" is accepted, but white space around the tag stays, as just the tag is replaced.
  static const RE2 re(R"~(\{%-?\s*include\s+"([^"]+)"\s*-?%\})~", byteOptions());
  return re;
}

std::size_t lineBreaks(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

using Expanded = std::expected<std::string, IncludeFailure>;

std::unexpected<IncludeFailure> refuse(IncludeFailure::Kind kind, std::string detail) {
  return std::unexpected(IncludeFailure{kind, std::move(detail)});
}

class Expander {
 public:
  // With `lines`, the outermost text's splices are recorded there.
  Expander(const RawTexts& raw, LineMap* lines) : raw_(raw), lines_(lines) {}

  // Expands the text of template `name`, which resolves its includes against `baseDir`. A file
  // met again while it is being expanded is a cycle: expansion would never end.
  Expanded expand(std::string_view name, std::string text, const std::string& baseDir) {
    // Compares with the names still open, so including the same fragment twice side by side is no
    // cycle.
    if (std::find(stack_.begin(), stack_.end(), name) != stack_.end()) {
      return refuse(IncludeFailure::Kind::cycle, cycle(name));
    }
    stack_.push_back(name);
    auto expanded = expandTags(std::move(text), baseDir);
    stack_.pop_back();
    return expanded;
  }

 private:
  Expanded expandTags(std::string text, const std::string& baseDir) {
    // Only the outermost text's tags are lines of the file as written.
    LineMap* lines = stack_.size() == 1 ? lines_ : nullptr;
    std::array<re2::StringPiece, 2> groups;
    // Searches from the start each time, since a replacement shifts everything after it. The
    // groups point into text and are valid only until the replace below.
    while (includeTag().Match(re2::StringPiece(text), 0, text.size(), RE2::UNANCHORED, groups.data(), 2)) {
      const std::string_view path(groups[1].data(), groups[1].size());
      const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
      const std::size_t length = groups[0].size();
      const auto found = lookup(path, baseDir);
      if (found == raw_.end()) {
        // A missing include is no failure: the text is returned with this tag and those after it
        // as written. Going on would match the same tag again without end.
        diag::warn(texts::kIncludeNotFound, {{texts::kKeyPath, path}, {texts::kKeyBaseDir, baseDir}});
        return text;
      }
      const std::size_t line = lines ? 1 + lineBreaks(std::string_view(text).substr(0, start)) : 0;
      auto inner = expandFound(*found, path, text.size() - length);
      if (!inner) {
        // Only the outermost level knows the lines as written, so a failure at any depth is
        // reported at the outermost tag that led to it.
        if (lines) inner.error().line = lines->original(line);
        return inner;
      }
      // Must come before the replace, because it counts the line breaks of the tag in the old
      // text.
      if (lines) lines->splice(line, lineBreaks(std::string_view(text).substr(start, length)), lineBreaks(*inner));
      text.replace(start, length, *inner);
    }
    return text;
  }

  // The expanded text of an included file, which joins `kept` bytes of the includer.
  Expanded expandFound(const RawTexts::value_type& found, std::string_view path, std::size_t kept) {
    // Counts inclusions over the whole expansion, not the depth; the 257th is refused.
    if (++expanded_ > kMaxIncludes) return refuse(IncludeFailure::Kind::tooMany, std::to_string(kMaxIncludes));
    auto inner = expand(found.first, std::string(found.second), folderOf(path));
    // Measures the includer as it would be after the replacement: 100 bytes with a 20-byte tag and
    // 50 bytes inserted make 130. Exactly the limit is still accepted.
    if (inner && kept + inner->size() > kMaxExpandedBytes) {
      return refuse(IncludeFailure::Kind::tooLarge, std::to_string(kMaxExpandedBytes));
    }
    return inner;
  }

  RawTexts::const_iterator lookup(std::string_view path, std::string_view baseDir) const {
    // The path as a full key wins over the one relative to baseDir: "b.txt" in folder "a" is tried
    // as "b.txt", then as "a/b.txt".
    if (auto it = raw_.find(path); it != raw_.end()) return it;
    return raw_.find(fmt::format("{}/{}", baseDir, path));
  }

  std::string cycle(std::string_view name) const {
    std::string chain;
    for (auto n : stack_) chain += fmt::format("{}{}", n, texts::kIncludeCycleArrow);
    chain += name;
    return chain;
  }

  const RawTexts& raw_;
  LineMap* lines_;
  std::vector<std::string_view> stack_;  // names being expanded, outermost first
  std::size_t expanded_ = 0;
};

}  // namespace

LineMap::LineMap(std::string_view text) : origin_(lineBreaks(text) + 1) {
  for (std::size_t i = 0; i < origin_.size(); ++i) origin_[i] = static_cast<std::uint32_t>(i + 1);
}

void LineMap::splice(std::size_t line, std::size_t tagBreaks, std::size_t insertedBreaks) {
  const auto first = origin_.begin() + static_cast<std::ptrdiff_t>(line - 1);
  const std::uint32_t tagLine = *first;
  origin_.erase(first, first + static_cast<std::ptrdiff_t>(tagBreaks + 1));
  // Starts from begin() again because the erase has invalidated first.
  origin_.insert(origin_.begin() + static_cast<std::ptrdiff_t>(line - 1), insertedBreaks + 1, tagLine);
}

// Out-of-range lines are clamped: 0 gives the first entry, and a line past the end the last.
std::size_t LineMap::original(std::size_t expandedLine) const {
  if (expandedLine == 0) return origin_.front();
  return origin_[std::min(expandedLine, origin_.size()) - 1];
}

std::string describe(const IncludeFailure& failure) {
  switch (failure.kind) {
    case IncludeFailure::Kind::cycle: return fmt::format(texts::kIncludeCycle, failure.detail);
    case IncludeFailure::Kind::tooMany: return fmt::format(texts::kTooManyIncludes, failure.detail);
    case IncludeFailure::Kind::tooLarge: return fmt::format(texts::kExpansionTooLarge, failure.detail);
  }
  return {};
}

std::string describeInChinese(const IncludeFailure& failure) {
  switch (failure.kind) {
    case IncludeFailure::Kind::cycle: return fmt::format(texts::kZhIncludeCycle, failure.detail);
    case IncludeFailure::Kind::tooMany: return fmt::format(texts::kZhTooManyIncludes, failure.detail);
    case IncludeFailure::Kind::tooLarge: return fmt::format(texts::kZhExpansionTooLarge, failure.detail);
  }
  return {};
}

std::string folderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
}

std::expected<Expansion, IncludeFailure> expandIncludes(std::string_view text, std::string_view baseDir,
                                                        const RawTexts& raw, std::string_view name) {
  LineMap lines(text);
  auto expanded = Expander(raw, &lines).expand(name, std::string(text), std::string(baseDir));
  if (!expanded) return std::unexpected(std::move(expanded.error()));
  return Expansion{std::move(*expanded), std::move(lines)};
}

// Does without a line map, so a failure carries its description but no line.
Result<std::string> resolveIncludes(std::string_view text, std::string_view baseDir,
                                    const RawTexts& raw, std::string_view name) {
  auto expanded = Expander(raw, nullptr).expand(name, std::string(text), std::string(baseDir));
  if (!expanded) return fail(describe(expanded.error()));
  return std::move(*expanded);
}

}  // namespace brisel::prompts
