/*
 * Checks what reaches the log and what reaches the event sink. The first two tests capture the
 * lines that diag writes and look at their format and the lowest level shown. The last runs an
 * EventsLogger before and after a sink is set, to tell apart the calls that write a line, send an
 * event or do both. Times are matched by pattern, since they change with each run.
 */
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include <boost/json.hpp>

#include "core/json.hpp"
#include "logger/diagnostic.hpp"
#include "logger/events_logger.hpp"
#include "support/log_capture.hpp"

namespace brisel {
namespace {

// The raw lines, date and time included, for the line format itself.
class CapturedLines : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one has its own capture.
  testing::LogCapture log;
};

TEST_F(CapturedLines, RecordFormatQuotesWhereNeeded) {
  // A space, an equals sign, a newline or an empty value calls for quotes; 152 and x go without.
  diag::info("加载配置", {{"path", "/tmp/a b/config.json"}, {"count", 152}, {"k", "v=1"},
                          {"plain", "x"}, {"nl", "a\nb"}, {"empty", ""}});
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The dot doesn't match a newline, so this also proves that the value "a\nb" was escaped and the
  // record stayed on one line.
  std::regex shape(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO 加载配置 (.*)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
  EXPECT_EQ(m[1].str(),
            R"(path="/tmp/a b/config.json" count=152 k="v=1" plain=x nl="a\nb" empty="")");
}

TEST_F(CapturedLines, DropsBelowInfo) {
  diag::write(diag::Level::debug, "hidden");
  // Shows that the capture works, so the missing debug line was really dropped.
  diag::warn("shown");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARN shown"), std::string::npos);
}

TEST_F(CapturedLines, EventsLoggerBeforeAndAfterTheSink) {
  EventsLogger logger;
  logger.Info("before");
  std::vector<std::string> events;
  logger.setSink([&](std::string_view name, const boost::json::value& data) {
    events.push_back(std::string(name) + " " + jsonEncode(data));
  });
  // From here on Debug reaches just the sink, Errorf both the sink and the log, and Emit just the
  // sink. "before" was logged with no sink set and is not delivered later.
  logger.Debug("调试");
  logger.Errorf("停止服务失败: {}", Error::deadlineExceeded());
  logger.Emit("warn", "only event");

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);  // "before" and the error; debug and Emit write no line
  EXPECT_NE(lines[0].find(" INFO before"), std::string::npos);
  EXPECT_NE(lines[1].find(" ERROR 停止服务失败: context deadline exceeded"), std::string::npos);
  ASSERT_EQ(events.size(), 3u);
  // The raw string needs its own delimiter because the pattern contains )" and would otherwise end
  // there.
  std::regex entry(R"re(log \{"time":"\d\d:\d\d:\d\d","level":"(\w+)","message":"(.*)"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(events[0], m, entry)) << events[0];
  EXPECT_EQ(m[1].str(), "debug");
  ASSERT_TRUE(std::regex_match(events[1], m, entry));
  EXPECT_EQ(m[1].str(), "error");
  EXPECT_EQ(m[2].str(), "停止服务失败: context deadline exceeded");
  ASSERT_TRUE(std::regex_match(events[2], m, entry));
  EXPECT_EQ(m[1].str(), "warn");
}

}  // namespace
}  // namespace brisel
