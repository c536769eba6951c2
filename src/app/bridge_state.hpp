#pragma once

// Shared by the bridge's routes; not for users of Bridge.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/event_hub.hpp"
#include "http/server/exchange.hpp"

namespace brisel::app {

class App;

struct BridgeState {
  BridgeState(App& app, std::string token, std::size_t workers)
      : app(app), token(std::move(token)), workers(workers) {}

  App& app;
  const std::string token;
  std::atomic<std::uint16_t> port = 0;  // set once listening
  EventHub events;
  // Bound methods block (locks, files, the keyring, probes), so they run here, never on the
  // network engine.
  boost::asio::thread_pool workers;
};

// Route handlers (bridge_calls.cpp, bridge_events.cpp, bridge_assets.cpp).
boost::asio::awaitable<void> serveCall(std::shared_ptr<BridgeState> state,
                                       http::ServerExchange& exchange);
boost::asio::awaitable<void> serveEvents(std::shared_ptr<BridgeState> state,
                                         http::ServerExchange& exchange);
void serveIndex(http::ServerExchange& exchange);
void serveAsset(http::ServerExchange& exchange);

// Whether the request carries the bridge's token (compared in constant time).
bool authorized(const BridgeState& state, const http::ServerExchange& exchange);
// Fills the reply with {"error": text}.
void replyError(http::ServerExchange& exchange, int status, std::string_view text);

}  // namespace brisel::app
