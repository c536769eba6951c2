#include "core/engine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace brisel {
namespace {

namespace asio = boost::asio;

// The thread that runs a handler posted to `executor`.
std::thread::id threadOf(const asio::any_io_executor& executor) {
  std::promise<std::thread::id> ran;
  asio::post(executor, [&ran] { ran.set_value(std::this_thread::get_id()); });
  return ran.get_future().get();
}

TEST(Engine, RunsOneThreadPerUsableCpuUnlessFixed) {
  EXPECT_EQ(Engine().threadCount(), usableCpus());
  EXPECT_EQ(Engine(3).threadCount(), 3u);
}

// Work spread over the engine lands on each loop in turn, and a loop is one thread: whatever a
// connection does on its loop never runs beside itself, and needs no strand.
TEST(Engine, SpreadsWorkOverLoopsThatEachKeepOneThread) {
  Engine engine(3);
  const asio::any_io_executor home = engine.get_executor();
  std::vector<asio::any_io_executor> spread;
  for (int i = 0; i < 6; ++i) spread.push_back(spreadExecutor(home));

  std::set<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(isSerial(spread[i]));
    EXPECT_EQ(serialExecutor(spread[i]), spread[i]) << "a loop needs no strand";
    EXPECT_EQ(spread[i], spread[i + 3]) << "the loops take turns";
    const auto thread = threadOf(spread[i]);
    EXPECT_EQ(threadOf(spread[i]), thread) << "a loop runs on one thread";
    threads.insert(thread);
  }
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(Engine, SpreadOutsideAnEngineKeepsToASerialExecutor) {
  asio::io_context pool(2);
  const asio::any_io_executor plain = pool.get_executor();
  EXPECT_FALSE(isSerial(plain));
  const auto spread = spreadExecutor(plain);
  EXPECT_TRUE(isSerial(spread));
  EXPECT_NE(spread, plain);
}

}  // namespace
}  // namespace brisel
