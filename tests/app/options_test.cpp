#include <gtest/gtest.h>

#include <vector>

#include "app/options.hpp"

namespace brisel::app {
namespace {

TEST(Options, CommandLines) {
  struct Case {
    std::vector<const char*> args;
    bool headless;
    int controlPort;
    std::optional<std::filesystem::path> configDir;
    std::string error;  // empty when the line is valid
  } cases[] = {
      {{}, false, 0, std::nullopt, ""},
      {{"--headless", "--control-port", "9000"}, true, 9000, std::nullopt, ""},
      {{"--control-port=0", "--config-dir", "/var/lib/brisel"}, false, 0, "/var/lib/brisel", ""},
      {{"--config-dir=rel/dir", "--headless"}, true, 0, "rel/dir", ""},
      {{"--config-dir=a", "--config-dir", "b"}, false, 0, "b", ""},
      {{"--config-dir"}, false, 0, std::nullopt, "--config-dir needs a folder"},
      {{"--config-dir="}, false, 0, std::nullopt, "--config-dir needs a folder"},
      {{"--control-port", "65536"}, false, 0, std::nullopt,
       "--control-port needs a port from 0 to 65535"},
      {{"--control-port"}, false, 0, std::nullopt, "--control-port needs a port from 0 to 65535"},
      {{"--config-directory", "x"}, false, 0, std::nullopt, "unknown option: --config-directory"},
      {{"--config-dirx=y"}, false, 0, std::nullopt, "unknown option: --config-dirx=y"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* arg : c.args) line += std::string(arg) + " ";
    SCOPED_TRACE(line);
    auto options = parseOptions(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(options);
      EXPECT_EQ(options.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->headless, c.headless);
    EXPECT_EQ(options->controlPort, c.controlPort);
    EXPECT_EQ(options->configDir, c.configDir);
  }
}

}  // namespace
}  // namespace brisel::app
