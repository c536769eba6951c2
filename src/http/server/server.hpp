#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/server/router.hpp"

namespace brisel::http {

struct ServerLimits {
  std::size_t headerBytes = 64 * 1024;         // request line and header fields; more gets 431
  std::size_t bodyBytes = 32 * 1024 * 1024;    // request body; more gets 413
};

struct ServerState;

// An HTTP/1.1 server: one coroutine per connection on `executor` (spread over the loops of the
// engine when it is an engine's, core/engine.hpp), keep-alive, every request
// handed to `handler`. No read, write or idle time limits. Malformed requests get 400, oversized
// ones 431 or 413, and the connection is closed; nothing a client sends stops the server.
class HttpServer {
 public:
  HttpServer(boost::asio::any_io_executor executor, std::string host, int port, Handler handler,
             ServerLimits limits = {});
  // Closes the listener; connections still open finish by themselves.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listener and starts accepting. Fails with the bind error, or with
  // Error::serverClosed() after Shutdown; a second call only reports whether it listens.
  Status Listen();
  // The bound port once listening (useful with port 0), else 0.
  std::uint16_t LocalPort() const;
  // Listens (unless already listening) and blocks until the server is shut down, then returns
  // Error::serverClosed(). Any other error is a failure to listen.
  Status Run();
  // Stops accepting, closes idle connections and waits until the others finish their request or
  // `ctx` ends (then returns its error). Blocks: call it from a thread outside the executor.
  // Before Listen it succeeds at once and no listener is ever opened.
  Status Shutdown(const ContextPtr& ctx);

 private:
  std::shared_ptr<ServerState> state_;
};

}  // namespace brisel::http
