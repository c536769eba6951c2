#pragma once

// Runs coroutines on the network engine from a test thread.

#include <future>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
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

}  // namespace brisel::fake
