#pragma once

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/io_context.hpp>

#include "core/context.hpp"

namespace brisel {

// The network engine: one io_context run by a pool of threads, one per CPU the process may use.
// The API server, the control bridge, model calls and downloads all run on it as coroutines.
// `main` makes the one engine of the program and hands it on; its threads start at construction
// and are stopped and joined at destruction.
class Engine {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  boost::asio::io_context& context() { return io_; }
  executor_type get_executor() { return io_.get_executor(); }

 private:
  void run();

  const std::size_t threadCount_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<executor_type> work_;
  std::vector<std::thread> threads_;
};

// Whether handlers on `executor` never run at the same time: a strand, or an engine's own
// executor while that engine runs a single thread.
bool isSerial(const boost::asio::any_io_executor& executor);

// `executor` when it is serial, else a new strand of it. A strand costs a hand-over per
// completion, which a single-threaded engine does not need.
boost::asio::any_io_executor serialExecutor(const boost::asio::any_io_executor& executor);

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
