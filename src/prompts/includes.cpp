#include "prompts/includes.hpp"

#include <algorithm>
#include <array>
#include <vector>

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
  static const RE2 re(R"~(\{%-?\s*include\s+"([^"]+)"\s*-?%\})~", byteOptions());
  return re;
}

class Expander {
 public:
  explicit Expander(const RawTexts& raw) : raw_(raw) {}

  // Expands the text of template `name`, which resolves its includes against `baseDir`. A file
  // met again while it is being expanded is a cycle: expansion would never end.
  Result<std::string> expand(std::string_view name, std::string text, const std::string& baseDir) {
    if (std::find(stack_.begin(), stack_.end(), name) != stack_.end()) return fail(cycle(name));
    stack_.push_back(name);
    auto expanded = expandTags(std::move(text), baseDir);
    stack_.pop_back();
    return expanded;
  }

 private:
  Result<std::string> expandTags(std::string text, const std::string& baseDir) {
    std::array<re2::StringPiece, 2> groups;
    while (includeTag().Match(re2::StringPiece(text), 0, text.size(), RE2::UNANCHORED, groups.data(), 2)) {
      const std::string_view path(groups[1].data(), groups[1].size());
      const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
      const std::size_t length = groups[0].size();
      const auto found = lookup(path, baseDir);
      if (found == raw_.end()) {
        diag::warn(texts::kIncludeNotFound, {{texts::kKeyPath, path}, {texts::kKeyBaseDir, baseDir}});
        return text;
      }
      if (++expanded_ > kMaxIncludes) return fail(fmt::format(texts::kTooManyIncludes, kMaxIncludes));
      auto inner = expand(found->first, std::string(found->second), folderOf(path));
      if (!inner) return inner;
      if (text.size() - length + inner->size() > kMaxExpandedBytes) {
        return fail(fmt::format(texts::kExpansionTooLarge, kMaxExpandedBytes));
      }
      text.replace(start, length, *inner);
    }
    return text;
  }

  RawTexts::const_iterator lookup(std::string_view path, std::string_view baseDir) const {
    if (auto it = raw_.find(path); it != raw_.end()) return it;
    return raw_.find(fmt::format("{}/{}", baseDir, path));
  }

  std::string cycle(std::string_view name) const {
    std::string chain;
    for (auto n : stack_) chain += fmt::format("{}{}", n, texts::kIncludeCycleArrow);
    chain += name;
    return fmt::format(texts::kIncludeCycle, chain);
  }

  const RawTexts& raw_;
  std::vector<std::string_view> stack_;  // names being expanded, outermost first
  std::size_t expanded_ = 0;
};

}  // namespace

std::string folderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
}

Result<std::string> resolveIncludes(std::string_view text, std::string_view baseDir,
                                    const RawTexts& raw, std::string_view name) {
  return Expander(raw).expand(name, std::string(text), std::string(baseDir));
}

}  // namespace brisel::prompts
