// GET /bridge/events: the host events as a server-sent event stream, from the moment of the
// request on.

#include <boost/asio/this_coro.hpp>

#include "app/bridge_state.hpp"
#include "app/texts.hpp"
#include "http/sse.hpp"

namespace brisel::app {

namespace asio = boost::asio;

asio::awaitable<void> serveEvents(std::shared_ptr<BridgeState> state,
                                  http::ServerExchange& exchange) {
  if (!authorized(*state, exchange)) {
    replyError(exchange, 403, texts::kForbidden);
    co_return;
  }
  // Subscribed before the reply's head leaves, so a client that has the head gets every event
  // published after it.
  auto subscription = state->events.subscribe(co_await asio::this_coro::executor);
  auto& response = exchange.response();
  response.status = 200;
  response.headers.set("Content-Type", http::sse::kContentType);
  response.headers.set("Cache-Control", texts::kNoCache);
  co_await exchange.beginStream();
  // A client that goes away cancels the wait for the next event.
  auto relay = [&]() -> asio::awaitable<void> {
    while (!exchange.streamBroken()) {
      auto event = co_await nextEvent(*subscription);
      if (!event) break;
      co_await exchange.writeStream(std::move(*event));
    }
  };
  co_await exchange.cancelIfClientGoes(relay());
  state->events.unsubscribe(subscription);
}

}  // namespace brisel::app
