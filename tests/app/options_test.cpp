#include "app/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisel::app {
namespace {

Result<Options> parse(std::vector<const char*> args) { return parseOptions(args); }

TEST(Options, NumbersTakeEitherFormAndKeepTheirRange) {
  struct Case {
    std::vector<const char*> args;
    int controlPort;
    int engineThreads;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{"--control-port", "8123"}, 8123, 0},
      {{"--control-port=65535"}, 65535, 0},
      {{"--engine-threads", "3"}, 0, 3},
      {{"--engine-threads=0", "--control-port", "0"}, 0, 0},
      {{"--headless", "--engine-threads=1024", "--control-port=1"}, 1, 1024},
  };
  for (const auto& c : cases) {
    auto options = parse(c.args);
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->controlPort, c.controlPort);
    EXPECT_EQ(options->engineThreads, c.engineThreads);
  }
}

TEST(Options, RefusesWhatItCannotRead) {
  const std::vector<std::vector<const char*>> cases = {
      {"--engine-threads"},      {"--engine-threads", "-1"}, {"--engine-threads=1025"},
      {"--engine-threads=two"},  {"--engine-threads=2x"},    {"--engine-threadsX=2"},
      {"--control-port=70000"},  {"--control-port"},         {"--verbose"},
  };
  for (const auto& args : cases) {
    EXPECT_FALSE(parse(args)) << args.front();
  }
}

}  // namespace
}  // namespace brisel::app
