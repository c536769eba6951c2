#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/engine.hpp"

namespace brisel::app {

// Runs an asynchronous operation on the network engine and waits for its result. For the bound
// methods' worker threads only: waiting on an engine thread could starve the engine.
template <class T>
T runOnEngine(Engine& engine, boost::asio::awaitable<T> operation) {
  return boost::asio::co_spawn(engine.get_executor(), std::move(operation),
                               boost::asio::use_future)
      .get();
}

}  // namespace brisel::app
