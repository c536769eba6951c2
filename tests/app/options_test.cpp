// The command line: the modes, the bridge's port, the engine's threads, the configuration
// folder, and what is refused before anything starts.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/options.hpp"

namespace brisel::app {
namespace {

TEST(Options, CommandLines) {
  struct Case {
    // The arguments without the program's name, so an empty list is a plain start with the
    // defaults.
    std::vector<const char*> args;
    Options expected;
    std::string error;  // empty when the line is valid
  };
  // A missing, malformed or out-of-range value gives the same message for its option.
  const std::string badPort = "--control-port needs a port from 0 to 65535";
  const std::string badDir = "--config-dir needs a folder";
  const std::string badThreads =
      "--engine-threads needs a thread count from 0 (one per usable CPU) to 1024";
  // Options with a value take it after "=" or as the next argument, and a repeated one keeps the
  // last, so "a" then "b" gives "b". The limits are tried on both sides, such as 1024 and 1025
  // threads. A number must be digits to its end, which rules out "8o". A name that merely starts
  // like a known option, such as --config-dirx, is unknown.
  const std::vector<Case> cases = {
      {{}, Options{}, ""},
      {{"--headless"}, Options{.headless = true}, ""},
      {{"--serve"}, Options{.serve = true}, ""},
      {{"--serve", "--control-port", "4000"}, Options{.serve = true, .controlPort = 4000}, ""},
      {{"--headless", "--control-port", "9000"}, Options{.headless = true, .controlPort = 9000}, ""},
      {{"--control-port=65535"}, Options{.controlPort = 65535}, ""},
      {{"--control-port=0", "--config-dir", "/var/lib/brisel"},
       Options{.configDir = "/var/lib/brisel"}, ""},
      {{"--config-dir=rel/dir", "--headless"}, Options{.headless = true, .configDir = "rel/dir"},
       ""},
      {{"--serve", "--config-dir=a", "--config-dir", "b"},
       Options{.serve = true, .configDir = "b"}, ""},
      {{"--engine-threads", "3"}, Options{.engineThreads = 3}, ""},
      {{"--headless", "--engine-threads=1024", "--control-port=1"},
       Options{.headless = true, .controlPort = 1, .engineThreads = 1024}, ""},
      {{"--engine-threads"}, {}, badThreads},
      {{"--engine-threads", "-1"}, {}, badThreads},
      {{"--engine-threads=1025"}, {}, badThreads},
      {{"--engine-threads=two"}, {}, badThreads},
      {{"--engine-threadsX=2"}, {}, "unknown option: --engine-threadsX=2"},
      {{"--config-dir"}, {}, badDir},
      {{"--config-dir="}, {}, badDir},
      {{"--control-port"}, {}, badPort},
      {{"--control-port", "65536"}, {}, badPort},
      {{"--control-port=-1"}, {}, badPort},
      {{"--control-port=8o"}, {}, badPort},
      {{"--serve=1"}, {}, "unknown option: --serve=1"},
      {{"serve"}, {}, "unknown option: serve"},
      {{"--config-directory", "x"}, {}, "unknown option: --config-directory"},
      {{"--config-dirx=y"}, {}, "unknown option: --config-dirx=y"},
  };
  for (const auto& c : cases) {
    // Rebuilds the command line as text for the trace, since the rows have no names.
    std::string line;
    for (const char* arg : c.args) line += std::string(arg) + " ";
    SCOPED_TRACE(line);
    auto options = parseOptions(c.args);
    if (!c.error.empty()) {
      // Checked before error() is read, which needs a failed result. The expected options of such
      // a row are not looked at.
      ASSERT_FALSE(options);
      EXPECT_EQ(options.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(options) << options.error().message();
    // Compared field by field, so a new field of Options goes unchecked until it gets a line here.
    EXPECT_EQ(options->headless, c.expected.headless);
    EXPECT_EQ(options->serve, c.expected.serve);
    EXPECT_EQ(options->controlPort, c.expected.controlPort);
    EXPECT_EQ(options->engineThreads, c.expected.engineThreads);
    EXPECT_EQ(options->configDir, c.expected.configDir);
  }
}

}  // namespace
}  // namespace brisel::app
