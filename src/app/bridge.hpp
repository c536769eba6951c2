#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "logger/events_logger.hpp"

namespace brisel {
class Engine;
}
namespace brisel::http {
class HttpServer;
}

namespace brisel::app {

class App;
struct BridgeState;

// The control bridge: the loopback HTTP server through which the page (in the window or in a
// browser) reaches the controller. It serves the embedded page at / and /assets/, the bound
// methods at POST /bridge/call and the host events at GET /bridge/events. The bridge calls need
// the token; every request needs a Host of 127.0.0.1:<port> or localhost:<port>.
class Bridge {
 public:
  // Listens on 127.0.0.1:<port>, any free port for 0, and serves on `engine`; tells `app` the
  // page's origins (App::admitPanel). `engine` and `app` must outlive the bridge.
  static Result<std::unique_ptr<Bridge>> Start(Engine& engine, App& app, int port);
  // Ends the event streams, waits a little for calls in progress and stops listening.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/#token=<hex>": what the window loads and headless mode prints.
  std::string url() const;
  // The page's origins: "http://127.0.0.1:<port>" and "http://localhost:<port>".
  std::vector<std::string> origins() const;
  // Where the controller sends host events; safe from any thread, never waits.
  EventSink eventSink() const;

 private:
  explicit Bridge(std::shared_ptr<BridgeState> state);

  std::shared_ptr<BridgeState> state_;
  std::unique_ptr<http::HttpServer> server_;
};

}  // namespace brisel::app
