/*
 * Checks how errors chain their causes into one message and how wall-clock moments become text.
 * Shapes are matched by regex because the current time differs on each run, while a fixed moment
 * pins exact digits.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/error.hpp"
#include "core/timefmt.hpp"

namespace brisel {
namespace {

TEST(Error, WrapKeepsCauseAndKind) {
  auto inner = Error::deadlineExceeded();
  // Each wrap puts its text and a colon before its cause's message, and the kind is found through
  // both layers.
  auto outer = Error::wrap("停止服务失败", Error::wrap("shutdown", inner));
  EXPECT_EQ(outer.message(), "停止服务失败: shutdown: context deadline exceeded");
  EXPECT_TRUE(outer.is(ErrorKind::deadline_exceeded));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "shutdown: context deadline exceeded");
  EXPECT_EQ(fmt::format("x: {}", outer), "x: " + outer.message());
}

TEST(TimeFormats, Shapes) {
  auto now = WallClock::now();
  EXPECT_TRUE(std::regex_match(formatLogDate(now), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(formatClock(now), std::regex(R"(\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(formatRequestStamp(now),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})")));
  auto t = WallClock::time_point(std::chrono::milliseconds(1741356309120));
  // Date, T and time take 19 characters; 1741356309120 % 1000 leaves 120.
  EXPECT_EQ(formatRequestStamp(t).substr(19), ".120");
}

// The time of day is remembered per second: moving on, staying within a second and going back
// each give that moment's own text.
TEST(TimeFormats, ClockFollowsEachSecond) {
  using std::chrono::milliseconds;
  const auto base = WallClock::time_point(milliseconds(1741356309120));
  // The base is 120 ms into its second, so 879 reaches .999 and 880 opens the next second.
  for (const auto offset : {0, 500, 879, 880, 61000, 0, 3600000, -1000}) {
    const auto t = base + milliseconds(offset);
    EXPECT_EQ(formatClock(t), formatLogDate(t).substr(11)) << offset;
  }
}

}  // namespace
}  // namespace brisel
