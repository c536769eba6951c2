#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace brisel::prompts {

// Raw bytes of every ".txt" file by template name; lives only while loading.
using RawTexts = std::map<std::string, std::string_view, std::less<>>;

// The folder part of a template name or include path: before the last "/", else ".".
std::string folderOf(std::string_view path);

// Expands {% include "path" %} tags in `text` (the raw text of template `name`, whose folder is
// `baseDir`): the leftmost tag first, its path looked up as written and then below baseDir, the
// included text expanded the same way, and the scan restarted. A path found nowhere is logged and
// ends expansion, leaving that tag and the rest of the text as written. Fails on an include cycle
// and on runaway expansion.
Result<std::string> resolveIncludes(std::string_view text, std::string_view baseDir,
                                    const RawTexts& raw, std::string_view name);

}  // namespace brisel::prompts
