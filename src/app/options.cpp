/*
 * Turns the arguments into Options in one pass from left to right. The two plain flags are matched
 * directly; the rest is looked up in a table that pairs each name with a function that checks and
 * stores its value. The first fault ends the pass with an error, so the caller never gets
 * half-filled options. When an option is repeated, the last value stays.
 */
#include "app/options.hpp"

#include <charconv>

#include <fmt/format.h>

#include "app/texts.hpp"

namespace brisel::app {

namespace {

constexpr std::string_view kHeadless = "--headless";
constexpr std::string_view kServe = "--serve";
constexpr std::string_view kControlPort = "--control-port";
constexpr std::string_view kConfigDir = "--config-dir";
constexpr std::string_view kEngineThreads = "--engine-threads";
// More threads than this only take turns on the same cores.
constexpr int kMostEngineThreads = 1024;

// A whole number from `least` to `most`, else `complaint`.
Result<int> parseNumber(std::string_view text, int least, int most, std::string_view complaint) {
  int number = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The number has to use up the whole text: "80x" stops at the x and is refused. An empty text, a
  // leading plus sign and a number too big for int are refused too.
  if (ec != std::errc() || end != text.data() + text.size() || number < least || number > most) {
    return fail(std::string(complaint));
  }
  return number;
}

Status setControlPort(Options& options, std::string_view value) {
  auto port = parseNumber(value, 0, 65535, texts::kBadControlPort);
  if (!port) return fail(port.error());
  options.controlPort = *port;
  return {};
}

Status setEngineThreads(Options& options, std::string_view value) {
  auto threads = parseNumber(value, 0, kMostEngineThreads, texts::kBadEngineThreads);
  if (!threads) return fail(threads.error());
  options.engineThreads = *threads;
  return {};
}

Status setConfigDir(Options& options, std::string_view value) {
  // Reached with "--config-dir=" or an empty argument.
  if (value.empty()) return fail(std::string(texts::kBadConfigDir));
  options.configDir = std::filesystem::path(value);
  return {};
}

// An option that takes a value, as "--name VALUE" or "--name=VALUE".
struct ValuedOption {
  std::string_view name;
  std::string_view missing;  // the error when the value is missing
  Status (*set)(Options&, std::string_view);
};

// A new option with a value needs only a row here and its setter; the loop in parseOptions stays
// as it is.
constexpr ValuedOption kValued[] = {
    {kControlPort, texts::kBadControlPort, setControlPort},
    {kEngineThreads, texts::kBadEngineThreads, setEngineThreads},
    {kConfigDir, texts::kBadConfigDir, setConfigDir},
};

}  // namespace

Result<Options> parseOptions(std::span<const char* const> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == kHeadless) {
      options.headless = true;
      continue;
    }
    if (arg == kServe) {
      options.serve = true;
      continue;
    }
    const ValuedOption* option = nullptr;
    std::string_view value;
    for (const auto& candidate : kValued) {
      if (arg == candidate.name) {
        if (i + 1 == args.size()) return fail(std::string(candidate.missing));
        option = &candidate;
        // The next argument is taken whatever it looks like, and the loop skips it: in
        // "--control-port --serve" the second word is the value and fails as a port.
        value = args[++i];
      } else if (arg.starts_with(candidate.name) &&
                 arg.substr(candidate.name.size()).starts_with('=')) {
        // The name must be followed directly by '=', so "--control-ports=1" does not match. For
        // "--control-port=8080" the value starts one past the '=' and is "8080".
        option = &candidate;
        value = arg.substr(candidate.name.size() + 1);
      }
      if (option) break;
    }
    // Also the end for words without dashes and for a flag given a value, such as "--headless=1".
    if (!option) return fail(fmt::format(texts::kUnknownOption, arg));
    if (auto set = option->set(options, value); !set) return fail(set.error());
  }
  return options;
}

}  // namespace brisel::app
