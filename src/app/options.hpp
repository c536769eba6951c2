#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace brisel::app {

// The command line: `--headless` never opens a window; `--serve` neither, and starts the API
// service at once; `--control-port N` fixes the bridge's port (0, the default, takes any free
// one); `--engine-threads N` fixes the network engine's thread count (0, the default, runs one
// per CPU the process may use); `--config-dir DIR` makes DIR the configuration folder instead of
// the usual rule.
struct Options {
  bool headless = false;
  bool serve = false;
  int controlPort = 0;
  int engineThreads = 0;
  std::optional<std::filesystem::path> configDir;
};

// The arguments after the program name.
Result<Options> parseOptions(std::span<const char* const> args);

}  // namespace brisel::app
