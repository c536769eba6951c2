#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace brisel::config {

// "<operation> <subject>: <system message>", e.g. "open /x/config.json.tmp: Is a directory".
Error systemError(std::string_view operation, std::string_view subject, int errnum);

// The whole content of a file, or none when it does not exist. Larger than `limit` bytes fails.
Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path,
                                                 std::size_t limit);
// Writes all of `data` to the open descriptor and flushes it to the disk.
Status writeAndSync(int fd, std::string_view data, const std::filesystem::path& path);

}  // namespace brisel::config
