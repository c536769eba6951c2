#include "app/options.hpp"

#include <charconv>

#include <fmt/format.h>

#include "app/texts.hpp"

namespace brisel::app {

namespace {

constexpr std::string_view kHeadless = "--headless";
constexpr std::string_view kServe = "--serve";
constexpr std::string_view kControlPort = "--control-port";

Result<int> parsePort(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return fail(std::string(texts::kBadControlPort));
  }
  return port;
}

}  // namespace

Result<Options> parseOptions(std::span<const char* const> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == kHeadless) {
      options.headless = true;
      continue;
    }
    if (arg == kServe) {
      options.serve = true;
      continue;
    }
    std::string_view value;
    if (arg == kControlPort) {
      if (i + 1 == args.size()) return fail(std::string(texts::kBadControlPort));
      value = args[++i];
    } else if (arg.starts_with(kControlPort) && arg.substr(kControlPort.size()).starts_with('=')) {
      value = arg.substr(kControlPort.size() + 1);
    } else {
      return fail(fmt::format(texts::kUnknownOption, arg));
    }
    auto port = parsePort(value);
    if (!port) return fail(port.error());
    options.controlPort = *port;
  }
  return options;
}

}  // namespace brisel::app
