#pragma once

#include <span>
#include <string_view>

#include "core/error.hpp"

namespace brisel::app {

// The command line: `--headless` never opens a window; `--serve` neither, and starts the API
// service at once; `--control-port N` fixes the bridge's port (0, the default, takes any free
// one).
struct Options {
  bool headless = false;
  bool serve = false;
  int controlPort = 0;
};

// The arguments after the program name.
Result<Options> parseOptions(std::span<const char* const> args);

}  // namespace brisel::app
