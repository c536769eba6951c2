#pragma once

// Runs a coroutine on the network engine and waits for its result (test threads only).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/engine.hpp"

namespace brisel::fake {

template <class T>
T runSync(boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(engine(), std::move(op), boost::asio::use_future).get();
}

}  // namespace brisel::fake
