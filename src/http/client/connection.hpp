#pragma once

// Internal to the HTTP client: one connection and the client's shared state. Asio-heavy; include
// only from the client's sources.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "core/context.hpp"
#include "http/draining_read.hpp"
#include "http/client/client.hpp"
#include "http/url.hpp"

namespace brisel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// One TCP or TLS connection. Every operation on it, closing included, runs on the serial executor
// of the exchange that uses it. It is its own byte stream (plain or TLS) so Beast's algorithms are
// instantiated once for both.
class ClientConnection {
 public:
  using executor_type = asio::any_io_executor;

  ClientConnection(asio::any_io_executor executor, std::string key);

  // Closes the socket and cancels a lookup: every pending operation ends at once.
  void abort();

  executor_type get_executor() { return socket.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (tls) tls->async_read_some(b, std::move(handler));
          else DrainingSocket(socket).async_read_some(b, std::move(handler));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (tls) tls->async_write_some(b, std::move(handler));
          else socket.async_write_some(b, std::move(handler));
        },
        token, buffers);
  }

  const std::string key;  // scheme://host:port
  tcp::resolver resolver;
  tcp::socket socket;
  std::unique_ptr<asio::ssl::stream<DrainingSocket>> tls;
  boost::beast::flat_buffer buffer;  // bytes read past the current response head

  bool connected = false;
  bool connecting = false;
  bool dead = false;
  bool reused = false;  // taken from the pool
  SteadyClock::time_point idleSince;
  // While pooled: the idle limit, and a peek at one byte that ends when the peer closes. Each
  // stay in the pool is a new round; a watch of an earlier round does nothing.
  asio::steady_timer idleTimer;
  char idleByte = 0;
  std::uint64_t idleRound = 0;
  bool pooled = false;
};

// What all exchanges of one Client share: options, the TLS context and the idle pool.
struct ClientState : std::enable_shared_from_this<ClientState> {
  ClientState(asio::any_io_executor engine, ClientOptions options);

  // An idle connection to `key` that the peer has not closed, newest first, among those on the
  // same event loop as `executor`; null when none.
  std::shared_ptr<ClientConnection> take(const std::string& key,
                                         const asio::any_io_executor& executor);
  // Keeps a connection whose last response was read to its end, watched until it is taken
  // again; closes it when its host's share of the pool is full, and closes the connection idle
  // longest when the whole pool is.
  void give(std::shared_ptr<ClientConnection> conn);
  // Closes every idle connection.
  void closeIdle();

  // The TLS context, made by the first exchange rather than with the client: loading the system
  // CA store costs more than the rest of the program's start-up. Fails, then and every time after,
  // when the extra CA file cannot be loaded.
  Result<asio::ssl::context*> tlsContext();

  const asio::any_io_executor engine;  // where exchanges of callers that are not serial run
  const ClientOptions options;

  std::mutex mu;
  std::map<std::string, std::vector<std::shared_ptr<ClientConnection>>> idle;
  std::size_t idleCount = 0;

 private:
  // Under `mu`: takes `conn` out of the pool and ends its watch.
  void unpool(ClientConnection& conn);
  // Under `mu`: closes the connection idle longest.
  void closeOldest();
  // Under `mu`: starts the watches of a connection just pooled: its idle limit, and a peek that
  // ends when its peer closes it or sends anything.
  void watch(const std::shared_ptr<ClientConnection>& conn);
  // A watch fired: closes `conn` if it is still pooled in the same round.
  void retire(const std::shared_ptr<ClientConnection>& conn, std::uint64_t round);

  std::once_flag tlsMade_;
  std::optional<asio::ssl::context> tls_;
  std::optional<Error> tlsError_;
};

// Resolves, connects and (https) completes the TLS handshake, within `limit` (zero: the client's
// connect limit). Runs on the exchange's executor. The error has no method/URL prefix.
asio::awaitable<Status> connect(std::shared_ptr<ClientConnection> conn, Url url,
                                std::shared_ptr<ClientState> client, ContextPtr ctx,
                                std::chrono::milliseconds limit);

}  // namespace brisel::http
