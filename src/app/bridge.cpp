/*
 * Serves the control panel over a local HTTP server: page, assets, method calls and the event
 * stream. The Host check runs ahead of the route handlers. The Bridge and the handlers share one
 * BridgeState, while event sinks hold it weakly. Start has to listen before the port is known, and
 * the Host check, the URL and the panel's origins depend on that port.
 */
#include "app/bridge.hpp"

#include <cctype>
#include <chrono>
#include <optional>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/bridge_state.hpp"
#include "app/texts.hpp"
#include "app/token.hpp"
#include "core/engine.hpp"
#include "http/server/server.hpp"
#include "http/server/reply.hpp"
#include "http/server/router.hpp"

namespace brisel::app {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kWorkers = 6;
constexpr std::size_t kMaxCallBody = 4 * 1024 * 1024;
// Bounds only the server's shutdown in the destructor, not the join of the workers.
constexpr auto kShutdownLimit = std::chrono::seconds(5);

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Only the loopback names with the bridge's own port: a page of another site that resolves its
// name to 127.0.0.1 (DNS rebinding) sends its own name and is refused.
bool hostAllowed(std::optional<std::string_view> host, std::uint16_t port) {
  // Start stores the real port only after Listen succeeds; a request seen with port 0 is refused.
  if (!host || port == 0) return false;
  // The port is part of the comparison: for 51234 the suffix is ":51234", so a bare name is
  // refused.
  auto suffix = fmt::format(":{}", port);
  for (std::string_view name : {texts::kBridgeHost, texts::kLocalhost}) {
    if (equalsIgnoringCase(*host, std::string(name) + suffix)) return true;
  }
  return false;
}

asio::awaitable<void> checkHost(std::shared_ptr<BridgeState> state, http::ServerExchange& exchange,
                                http::Next next) {
  if (!hostAllowed(exchange.request().headers.get("Host"), state->port.load())) {
    replyError(exchange, 403, texts::kForbidden);
    co_return;
  }
  co_await next();
}

std::shared_ptr<http::Router> makeRouter(const std::shared_ptr<BridgeState>& state) {
  auto router = std::make_shared<http::Router>();
  // Plain lambdas pass `state` by value into a coroutine, whose frame then owns it. The coroutine
  // lambdas below capture nothing, as a capture would live in the lambda object and not in the
  // frame.
  router->use([state](http::ServerExchange& exchange, http::Next next) {
    return checkHost(state, exchange, next);
  });
  router->GET("/", [](http::ServerExchange& exchange) -> asio::awaitable<void> {
    serveIndex(exchange);
    co_return;
  });
  router->GET(texts::kAssetsPath, [](http::ServerExchange& exchange) -> asio::awaitable<void> {
    serveAsset(exchange);
    co_return;
  });
  router->POST(texts::kCallPath,
               [state](http::ServerExchange& exchange) { return serveCall(state, exchange); });
  router->GET(texts::kEventsPath,
              [state](http::ServerExchange& exchange) { return serveEvents(state, exchange); });
  return router;
}

}  // namespace

bool authorized(const BridgeState& state, const http::ServerExchange& exchange) {
  auto offered = exchange.request().headers.get(texts::kTokenHeader);
  // A missing header counts as a mismatch.
  return offered && tokenMatches(state.token, *offered);
}

void replyError(http::ServerExchange& exchange, int status, std::string_view text) {
  http::replyJSON(exchange.response(), status, boost::json::object{{"error", text}});
}

Result<std::unique_ptr<Bridge>> Bridge::Start(Engine& engine, App& app, int port) {
  auto token = makeToken();
  if (!token) return fail(token.error());
  auto state = std::make_shared<BridgeState>(app, std::move(*token), kWorkers);
  auto router = makeRouter(state);
  http::ServerLimits limits;
  limits.bodyBytes = kMaxCallBody;
  std::unique_ptr<Bridge> bridge(new Bridge(state));
  bridge->server_ = std::make_unique<http::HttpServer>(
      engine.get_executor(), std::string(texts::kBridgeHost), port,
      [router](http::ServerExchange& exchange) { return router->dispatch(exchange); }, limits);
  // On failure the half-built bridge is destroyed here, which runs the full destructor.
  if (auto listening = bridge->server_->Listen(); !listening) return fail(listening.error());
  state->port = bridge->server_->LocalPort();
  // Must follow the port's store, since origins() reads it.
  app.admitPanel(bridge->origins());
  return bridge;
}

Bridge::Bridge(std::shared_ptr<BridgeState> state) : state_(std::move(state)) {}

Bridge::~Bridge() {
  // Closed ahead of the shutdown, so event streams need not use up its time limit.
  state_->events.close();
  if (server_) {
    auto limited = Context::withTimeout(Context::background(), kShutdownLimit);
    (void)server_->Shutdown(limited);
    limited->cancel();
  }
  // Waits for calls still running, however long they take. They work on the App, so it must
  // outlive the Bridge.
  state_->workers.join();
}

std::uint16_t Bridge::port() const { return state_->port.load(); }

const std::string& Bridge::token() const { return state_->token; }

std::string Bridge::url() const {
  return fmt::format(texts::kPanelURL, port(), state_->token);
}

std::vector<std::string> Bridge::origins() const {
  // Both names, because a browser's origin follows the name the page was opened under.
  return {fmt::format(texts::kPanelOrigin, texts::kBridgeHost, port()),
          fmt::format(texts::kPanelOrigin, texts::kLocalhost, port())};
}

EventSink Bridge::eventSink() const {
  // Weak, so a sink kept after the Bridge is gone drops its events instead of keeping the state
  // alive.
  std::weak_ptr<BridgeState> weak = state_;
  return [weak](std::string_view name, const boost::json::value& data) {
    if (auto state = weak.lock()) state->events.publish(name, data);
  };
}

}  // namespace brisel::app
