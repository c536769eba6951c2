#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace brisel::prompts {

// Raw bytes of every ".txt" file by template name; lives only while loading.
using RawTexts = std::map<std::string, std::string_view, std::less<>>;

// The folder part of a template name or include path: before the last "/", else ".".
std::string folderOf(std::string_view path);

// Where included texts went in an expanded template, so that a line of the expanded text can be
// traced back to the file as written. Expansion rescans from the start, so a later include may
// land inside an earlier one's text: each line of the text as it is now keeps its origin.
class LineMap {
 public:
  // `text` as written: every line is its own.
  explicit LineMap(std::string_view text);
  // The include tag that starts on `line` of the text as it is now and holds `tagBreaks` line
  // ends is replaced by a text with `insertedBreaks` line ends.
  void splice(std::size_t line, std::size_t tagBreaks, std::size_t insertedBreaks);
  // The line of the file as written: the same line outside included texts, the include tag's
  // line inside one.
  std::size_t original(std::size_t expandedLine) const;

 private:
  std::vector<std::uint32_t> origin_;  // by line of the text as it is now, from 0
};

struct Expansion {
  std::string text;
  LineMap lines;
};

// Why expansion was refused, and the line of the file's own include tag that led there.
struct IncludeFailure {
  enum class Kind { cycle, tooMany, tooLarge };
  Kind kind = Kind::cycle;
  std::string detail;  // the chain of a cycle, the bound otherwise
  std::size_t line = 1;
};
// "include cycle: a.txt -> b.txt -> a.txt", as the loader logs it.
std::string describe(const IncludeFailure& failure);
// The same in the prompt editor's words.
std::string describeInChinese(const IncludeFailure& failure);

// Expands {% include "path" %} tags in `text` (the raw text of template `name`, whose folder is
// `baseDir`): the leftmost tag first, its path looked up as written and then below baseDir, the
// included text expanded the same way, and the scan restarted. A path found nowhere is logged and
// ends expansion, leaving that tag and the rest of the text as written. Fails on an include cycle
// and on runaway expansion.
std::expected<Expansion, IncludeFailure> expandIncludes(std::string_view text, std::string_view baseDir,
                                                        const RawTexts& raw, std::string_view name);

// The expanded text alone; the failure as an error with describe's text.
Result<std::string> resolveIncludes(std::string_view text, std::string_view baseDir,
                                    const RawTexts& raw, std::string_view name);

}  // namespace brisel::prompts
