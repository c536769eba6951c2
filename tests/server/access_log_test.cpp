#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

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

// The record's durations read as printf's "%.1fms" of the same double, rounding and all: every
// value up to two seconds, and near ties of larger and negative ones.
TEST(AccessLog, DurationRoundsAsPrintfWould) {
  auto printfText = [](long micros) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1fms", static_cast<double>(micros) / 1000.0);
    return std::string(text);
  };
  std::vector<long> values;
  for (long micros = 0; micros <= 2'000'000; ++micros) values.push_back(micros);
  for (long seconds = 2; seconds < 90'000'000; seconds = seconds * 13 / 7 + 1) {
    for (long micros : {0L, 50L, 150L, 250L, 350L, 750L, 950L, 999'999L}) {
      values.push_back(seconds * 1'000'000 + micros);
    }
  }
  for (long micros : {-1L, -40L, -50L, -1250L, -1350L, -61234567L}) values.push_back(micros);
  std::size_t wrong = 0;
  for (long micros : values) {
    const auto text = formatDuration(std::chrono::microseconds(micros));
    if (text != printfText(micros) && ++wrong <= 10) {
      ADD_FAILURE() << micros << ": " << text << " instead of " << printfText(micros);
    }
  }
  EXPECT_EQ(wrong, 0u);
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

// A consumer waiting on an empty queue is woken for a lone record, which it takes once the record
// has gathered long enough, and for a full batch, which it takes at once however long it would
// otherwise gather. Each time it takes what came, in order.
TEST(AccessLog, AWaitingConsumerTakesALoneRecordAndAFullBatch) {
  // The consumer's thread shares the queue and is left behind if it never finishes, so that a
  // fault fails the test instead of hanging it.
  auto consume = [](std::shared_ptr<AccessLogQueue> queue, std::size_t n) {
    std::promise<std::vector<std::string>> paths;
    auto taken = paths.get_future();
    std::thread([queue, n, paths = std::move(paths)]() mutable {
      std::vector<std::string> got;
      for (std::size_t i = 0; i < n; ++i) got.push_back(queue->pop().path);
      paths.set_value(std::move(got));
    }).detach();
    return taken;
  };
  // Gives the consumer time to start waiting: a consumer that has not finds the records waiting.
  auto letItWait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };

  auto lone = std::make_shared<AccessLogQueue>();
  auto taken = consume(lone, 1);
  letItWait();
  lone->offer(withPath("lone"));
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(taken.get(), std::vector<std::string>{"lone"});

  auto batch = std::make_shared<AccessLogQueue>(std::chrono::hours(1));
  taken = consume(batch, AccessLogQueue::kBatch);
  letItWait();
  std::vector<std::string> offered;
  for (std::size_t i = 0; i < AccessLogQueue::kBatch; ++i) {
    offered.push_back(std::to_string(i));
    batch->offer(withPath(offered.back()));
    if (i == 0) letItWait();  // now gathering, for an hour unless the batch wakes it
  }
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(taken.get(), offered);
}

}  // namespace
}  // namespace brisel::server
