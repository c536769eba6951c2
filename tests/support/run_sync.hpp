#pragma once

// Runs coroutines on the network engine from a test thread.

#include <future>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "support/engine.hpp"

namespace brisel::fake {

// Starts the coroutine; the future holds its result.
template <class T>
std::future<T> spawn(boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(testEngine().get_executor(), std::move(op), boost::asio::use_future);
}

// Runs the coroutine and waits for its result.
template <class T>
T runSync(boost::asio::awaitable<T> op) {
  return spawn(std::move(op)).get();
}

// A coroutine run as an API request's work runs (http/server/client_gone.cpp): on a serial
// executor, with a cancellation slot, quiet when cancelled. cancel() does to it what a client
// going away does to the work.
template <class T>
class CancellableRun {
 public:
  explicit CancellableRun(boost::asio::awaitable<T> op)
      : strand_(boost::asio::make_strand(testEngine().get_executor())),
        signal_(std::make_shared<boost::asio::cancellation_signal>()),
        result_(boost::asio::co_spawn(
            strand_, quietly(std::move(op)),
            boost::asio::bind_cancellation_slot(signal_->slot(), boost::asio::use_future))) {}

  // May be called from any thread.
  void cancel() {
    boost::asio::post(strand_, [signal = signal_] {
      signal->emit(boost::asio::cancellation_type::terminal);
    });
  }
  T get() { return result_.get(); }

 private:
  static boost::asio::awaitable<T> quietly(boost::asio::awaitable<T> op) {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_return co_await std::move(op);
  }

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
  std::future<T> result_;
};

}  // namespace brisel::fake
