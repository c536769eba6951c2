#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/io_context.hpp>

#include "core/context.hpp"

namespace brisel {

// The network engine: one event loop (io_context) per thread, one thread per CPU the process may
// use unless fixed. Each loop runs a single thread, so whatever lives on it (a connection, its
// upstream call, their timers) runs without locks or hand-offs between threads: the loop that
// reads a provider's fragment writes it to the client. New work is spread over the loops
// (`spreadExecutor`); `get_executor()` is the first loop's. The API server, the control bridge,
// model calls and downloads all run on it as coroutines. `main` makes the one engine of the
// program and hands it on; its threads start at construction and are stopped and joined at
// destruction.
class Engine {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  // `threads` 0: one per CPU the process may use (sched_getaffinity).
  explicit Engine(std::size_t threads = 0);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  executor_type get_executor();
  // The loops take turns: each call gives the next one's executor. An engine that took its thread
  // count from the usable CPUs gives turns to no more loops than there are usable CPUs now: a
  // process confined after it started (taskset, a container's cpuset) stops spreading work over
  // threads that could only take turns on the same cores.
  executor_type nextExecutor();
  std::size_t threadCount() const { return loops_.size(); }

 private:
  struct Loop;

  std::vector<std::unique_ptr<Loop>> loops_;
  bool followsCpus_ = false;  // sized by the usable CPUs, with more than one loop
  std::atomic<std::size_t> turn_{0};
  std::atomic<std::size_t> turnTakers_;
  // steady_clock ticks of the last look-up; from 0, the first turn looks the CPUs up.
  std::atomic<std::chrono::steady_clock::rep> cpusLookedUpAt_{0};
};

// The CPUs this process may run on (taskset, cgroup cpusets), not all the machine has.
std::size_t usableCpus();

// Whether handlers on `executor` never run at the same time: a strand, or an engine's own
// executor while that engine runs a single thread.
bool isSerial(const boost::asio::any_io_executor& executor);

// `executor` when it is serial, else a new strand of it. A strand costs a hand-over per
// completion, which an engine's single-threaded loops do not need.
boost::asio::any_io_executor serialExecutor(const boost::asio::any_io_executor& executor);

// A serial executor for a new, independent piece of work (an accepted connection): the engine's
// next loop when `executor` is one of an engine's, so connections spread over its threads; else
// serialExecutor(executor).
boost::asio::any_io_executor spreadExecutor(const boost::asio::any_io_executor& executor);

// Waits on the caller's executor for the time to pass; fails with the context's reason when it
// ends first, or as cancelled when the caller is.
boost::asio::awaitable<Status> sleepFor(ContextPtr ctx, std::chrono::nanoseconds duration);

// Whether the coroutine whose state this is (co_await boost::asio::this_coro::cancellation_state)
// was cancelled; an API request's work is when its client goes away (http/server/client_gone.cpp).
// Asio ends the operation pending at that moment; code about to start another one asks this.
inline bool cancelled(const boost::asio::cancellation_state& state) {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace brisel
