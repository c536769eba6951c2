#include "app/options.hpp"

#include <charconv>

#include <fmt/format.h>

#include "app/texts.hpp"

namespace brisel::app {

namespace {

constexpr std::string_view kHeadless = "--headless";
constexpr std::string_view kControlPort = "--control-port";
constexpr std::string_view kEngineThreads = "--engine-threads";
// More threads than this only take turns on the same cores.
constexpr int kMostEngineThreads = 1024;

// A whole number from `least` to `most`, else `complaint`.
Result<int> parseNumber(std::string_view text, int least, int most, std::string_view complaint) {
  int number = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number < least || number > most) {
    return fail(std::string(complaint));
  }
  return number;
}

// An option that takes a number, as "--name N" or "--name=N".
struct NumberOption {
  std::string_view name;
  int least;
  int most;
  std::string_view complaint;
  int Options::*field;
};

constexpr NumberOption kNumberOptions[] = {
    {kControlPort, 0, 65535, texts::kBadControlPort, &Options::controlPort},
    {kEngineThreads, 0, kMostEngineThreads, texts::kBadEngineThreads, &Options::engineThreads},
};

}  // namespace

Result<Options> parseOptions(std::span<const char* const> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == kHeadless) {
      options.headless = true;
      continue;
    }
    const NumberOption* option = nullptr;
    std::string_view value;
    for (const auto& candidate : kNumberOptions) {
      if (arg == candidate.name) {
        if (i + 1 == args.size()) return fail(std::string(candidate.complaint));
        option = &candidate;
        value = args[++i];
        break;
      }
      if (arg.starts_with(candidate.name) && arg.substr(candidate.name.size()).starts_with('=')) {
        option = &candidate;
        value = arg.substr(candidate.name.size() + 1);
        break;
      }
    }
    if (!option) return fail(fmt::format(texts::kUnknownOption, arg));
    auto number = parseNumber(value, option->least, option->most, option->complaint);
    if (!number) return fail(number.error());
    options.*(option->field) = *number;
  }
  return options;
}

}  // namespace brisel::app
