// The command line: the modes, the bridge's port, and what is refused before anything starts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/options.hpp"

namespace brisel::app {
namespace {

TEST(Options, ModesAndPortAreReadAndAnythingElseRefused) {
  struct Case {
    std::vector<const char*> args;
    std::optional<Options> expected;  // nullopt: refused
  };
  const std::vector<Case> cases = {
      {{}, Options{}},
      {{"--headless"}, Options{.headless = true}},
      {{"--serve"}, Options{.serve = true}},
      {{"--serve", "--control-port", "4000"}, Options{.serve = true, .controlPort = 4000}},
      {{"--control-port=0", "--headless"}, Options{.headless = true, .controlPort = 0}},
      {{"--control-port=65535"}, Options{.controlPort = 65535}},
      {{"--control-port"}, std::nullopt},
      {{"--control-port", "65536"}, std::nullopt},
      {{"--control-port=-1"}, std::nullopt},
      {{"--control-port=8o"}, std::nullopt},
      {{"--serve=1"}, std::nullopt},
      {{"serve"}, std::nullopt},
      {{"--verbose"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* arg : c.args) line += std::string(arg) + " ";
    SCOPED_TRACE(line);
    auto parsed = parseOptions(c.args);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->headless, c.expected->headless);
    EXPECT_EQ(parsed->serve, c.expected->serve);
    EXPECT_EQ(parsed->controlPort, c.expected->controlPort);
  }
}

}  // namespace
}  // namespace brisel::app
