#include <gtest/gtest.h>

#include "core/json.hpp"
#include "server/access_log.hpp"

namespace brisel::server {
namespace {

TEST(AccessLog, DurationIsWholeMicrosecondsOverAThousandWithOneDecimal) {
  const std::vector<std::pair<long, std::string>> cases = {
      {1234, "1.2ms"}, {999, "1.0ms"},    {40, "0.0ms"},      {0, "0.0ms"},
      {1250, "1.2ms"}, {1350, "1.4ms"},   {50, "0.1ms"},      {61234567, "61234.6ms"},
  };
  for (const auto& [micros, text] : cases) {
    EXPECT_EQ(formatDuration(std::chrono::microseconds(micros)), text) << micros;
  }
}

TEST(AccessLog, RecordEncodesItsKeysInOrderAndAnErrorOnlyWhenThereIsOne) {
  AccessLog record{"14:05:09", "GET", "/health?x=<1>", 200, "0.1ms", "127.0.0.1", ""};
  const std::string fields =
      R"({"time":"14:05:09","method":"GET","path":"/health?x=\u003c1\u003e","status":200,)"
      R"("duration":"0.1ms","client_ip":"127.0.0.1")";
  EXPECT_EQ(jsonEncode(toJson(record)), fields + "}");
  record.error = "AI 调用失败: x";
  EXPECT_EQ(jsonEncode(toJson(record)), fields + R"(,"error":"AI 调用失败: x"})");
}

AccessLog withPath(std::string path) {
  AccessLog record;
  record.path = std::move(path);
  return record;
}

TEST(AccessLog, QueueKeepsOrderAndDropsBeyondItsCapacity) {
  AccessLogQueue queue;
  for (std::size_t i = 0; i < AccessLogQueue::kCapacity; ++i) {
    EXPECT_TRUE(queue.offer(withPath(std::to_string(i))));
  }
  EXPECT_FALSE(queue.offer(withPath("dropped")));
  EXPECT_EQ(queue.size(), AccessLogQueue::kCapacity);
  EXPECT_EQ(queue.pop().path, "0");
  EXPECT_TRUE(queue.offer(withPath("after")));
  std::string last;
  while (auto record = queue.tryPop()) last = record->path;
  EXPECT_EQ(last, "after");
}

}  // namespace
}  // namespace brisel::server
