#pragma once

#include <filesystem>
#include <optional>

#include "config/master_key.hpp"
#include "core/error.hpp"

namespace brisel::config {

// The master key kept in a file readable only by the user (0600), for desktops without a
// Secret Service. The file holds the 32 key bytes and nothing else.

// The key in the file, or none when there is no file or its content is not a key.
Result<std::optional<MasterKey>> readKeyFile(const std::filesystem::path& file);
// The key in the file. A missing file is created with a new key; a file whose content is not a
// key is replaced. When another process creates the file first, its key wins.
Result<MasterKey> readOrCreateKeyFile(const std::filesystem::path& file);

}  // namespace brisel::config
