#pragma once

#include <cstddef>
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
// traced back to the file as written.
class LineMap {
 public:
  // The include tag that started on `line` of the expanded text and held `tagBreaks` line ends
  // was replaced by a text with `insertedBreaks` line ends. Splices are added in text order.
  void addSplice(std::size_t line, std::size_t tagBreaks, std::size_t insertedBreaks);
  // The line of the file as written: the same line outside included texts, the include tag's
  // line inside one.
  std::size_t original(std::size_t expandedLine) const;

 private:
  struct Splice {
    std::size_t line;
    std::size_t tagBreaks;
    std::size_t insertedBreaks;
  };
  std::vector<Splice> splices_;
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
