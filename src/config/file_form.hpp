#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/error.hpp"

namespace brisel::config {

// The text of config.json. API keys, the values of secret headers (isSecretHeader) and the
// service's access key are opened on reading and protected on writing. A protected value that
// cannot be opened here loads as empty and is kept, per file and place (provider and field, or the
// service), to be written back unchanged for as long as that value stays empty; the page never
// sees it, so it survives the page replacing the provider list.

// Parses and binds `text`, read from `configFile`, and opens its keys. Blocks on the Secret
// Service when the text holds protected keys.
Result<AppConfig> decodeConfigFile(std::string_view text, const std::filesystem::path& configFile);
// Encodes `config` for `configFile` with its keys protected. Blocks on the Secret Service when a
// provider has a key.
Result<std::string> encodeConfigFile(const AppConfig& config,
                                     const std::filesystem::path& configFile);

}  // namespace brisel::config
