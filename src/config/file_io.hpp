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

// mkdir -p with 0755 for every folder it creates.
Status makeFolders(const std::filesystem::path& dir);
// Flushes the folder's entries (a rename or link in it) to the disk; an empty path is the
// working folder.
Status syncFolder(const std::filesystem::path& dir);

// A file is replaced through a temporary beside it, "<name>.tmp-XXXXXX" with a unique ending.
// Whether `name` is such a temporary of the file named `target`.
bool isTemporaryOf(std::string_view name, std::string_view target);
// A new private (0600) temporary beside `file` holding `data`, flushed to the disk; removed
// again when anything fails.
Result<std::filesystem::path> writePrivateTemporary(const std::filesystem::path& file,
                                                    std::string_view data);

}  // namespace brisel::config
