#include "core/engine.hpp"

#include <gtest/gtest.h>
#include <sched.h>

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

// The loops that `turns` calls of nextExecutor hand out.
std::size_t loopsGivenTurns(Engine& engine, int turns) {
  std::set<const void*> loops;
  for (int i = 0; i < turns; ++i) loops.insert(&engine.nextExecutor().context());
  return loops.size();
}

// Confined after it started, an engine sized by the usable CPUs gives its turns only to as many
// loops as there are CPUs left, and to all of them again once the confinement ends; an engine
// sized by hand keeps using every loop.
TEST(Engine, ConfinedAfterItStartedItSpreadsOverTheCpusLeft) {
  if (usableCpus() < 2) GTEST_SKIP() << "needs two usable CPUs";
  Engine followsCpus;
  Engine fixed(2);
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // The turns are given on this thread, so its own affinity is what the engine looks up.
  struct Restore {
    cpu_set_t set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{all};
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(loopsGivenTurns(followsCpus, 64), 1u);
  EXPECT_EQ(loopsGivenTurns(fixed, 64), 2u);

  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the CPUs are looked up again
  EXPECT_EQ(loopsGivenTurns(followsCpus, 64), followsCpus.threadCount());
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
