/*
 * Runs the listening side of the server. Listen binds the socket and spawns serveListener on
 * acceptStrand, which accepts connections until the server closes and then clears listening; Run
 * and Shutdown wait on changed for that. The HttpServer, the accept loop and the posted handlers
 * share one ServerState, so it lives until the last of them is done. Here mu guards the listening
 * flag and the connection table, while the acceptor, once listening, is closed only on
 * acceptStrand, where its accepts run.
 */
#include "http/server/server.hpp"

#include <chrono>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/engine.hpp"
#include "http/draining_read.hpp"
#include "logger/diagnostic.hpp"
#include "http/server/server_state.hpp"
#include "http/server/texts.hpp"

namespace brisel::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kFirstAcceptBackoff = std::chrono::milliseconds(5);
constexpr auto kLastAcceptBackoff = std::chrono::seconds(1);

asio::awaitable<void> acceptConnections(std::shared_ptr<ServerState> s) {
  auto& acceptor = *s->acceptor;
  asio::steady_timer backoff(s->acceptStrand);
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstAcceptBackoff);
  for (;;) {
    // Each connection goes to the engine's next loop, where its requests and their model calls
    // run from start to end.
    // The peer's address comes with the connection, not from a system call of its own.
    tcp::endpoint peer;
    auto [ec, socket] = co_await acceptor.async_accept(spreadExecutor(s->executor), peer,
                                                       asio::as_tuple(asio::use_awaitable));
    // Tested before startConnection, so a connection accepted while the server closes is dropped
    // with its socket instead of being served.
    if (s->closing || ec == asio::error::operation_aborted) break;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      diag::warn(server_texts::kAcceptFailed, {{"error", ec.message()}});
      backoff.expires_after(delay);
      co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
      // The waits grow 5, 10, 20 and so on to 640 ms, then stay at 1 s because 1280 is cut to the
      // cap. A successful accept starts them over.
      delay = std::min<std::chrono::milliseconds>(delay * 2, kLastAcceptBackoff);
      continue;
    }
    delay = kFirstAcceptBackoff;
    startConnection(std::move(socket), peer, s);
  }
}

// Whatever ends the accept loop, an exception included, listening is cleared here; otherwise Run
// and Shutdown would wait forever.
asio::awaitable<void> serveListener(std::shared_ptr<ServerState> s) {
  try {
    co_await acceptConnections(s);
  } catch (const std::exception& e) {
    diag::error(server_texts::kAcceptFailed, {{"error", e.what()}});
  }
  boost::system::error_code ignored;
  s->acceptor->close(ignored);
  {
    std::lock_guard lock(s->mu);
    s->listening = false;
  }
  s->changed.notify_all();
}

Error listenError(const ServerState& s, std::string_view step,
                  const boost::system::error_code& ec) {
  return Error(fmt::format(server_texts::kListenFailed, fmt::format("{}:{}", s.host, s.port),
                           step, ec.message()));
}

}  // namespace

// The executor is copied rather than moved because make_strand still reads the parameter.
ServerState::ServerState(asio::any_io_executor executor, std::string host, int port,
                         Handler handler, ServerLimits limits)
    : executor(executor),
      host(std::move(host)),
      port(port),
      handler(std::move(handler)),
      limits(limits),
      acceptStrand(asio::make_strand(executor)) {}

// The raw address is only the key by which removeConnection finds the entry; the stored reference
// is weak, so the table keeps no connection alive.
void ServerState::addConnection(const std::shared_ptr<ConnectionHandle>& connection) {
  std::lock_guard lock(mu);
  connections.emplace(connection.get(), connection);
}

void ServerState::removeConnection(ConnectionHandle* connection) {
  {
    std::lock_guard lock(mu);
    connections.erase(connection);
  }
  // Shutdown may be waiting for the table to become empty.
  changed.notify_all();
}

HttpServer::HttpServer(asio::any_io_executor executor, std::string host, int port,
                       Handler handler, ServerLimits limits)
    : state_(std::make_shared<ServerState>(std::move(executor), std::move(host), port,
                                           std::move(handler), limits)) {}

// Starts the close without waiting for it: the posted handler holds the state through s. Open
// connections are not asked to close here, as they are in Shutdown.
HttpServer::~HttpServer() {
  {
    std::lock_guard lock(state_->mu);
    state_->closing = true;
  }
  asio::post(state_->acceptStrand, [s = state_] {
    boost::system::error_code ignored;
    if (s->acceptor) s->acceptor->close(ignored);
  });
}

Status HttpServer::Listen() {
  auto& s = *state_;
  std::lock_guard lock(s.mu);
  if (s.closing) return fail(Error::serverClosed());
  if (s.listening) return {};
  if (s.port < 0 || s.port > 65535) {
    return fail(fmt::format(server_texts::kInvalidPort, s.port));
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(s.host, ec);
  if (ec) return fail(listenError(s, "address", ec));
  tcp::endpoint endpoint(address, static_cast<std::uint16_t>(s.port));
  tcp::acceptor acceptor(s.acceptStrand);
  if (acceptor.open(endpoint.protocol(), ec); ec) return fail(listenError(s, "socket", ec));
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Accepted connections inherit these from the listening socket, which saves each of them two
  // system calls.
  acceptor.set_option(tcp::no_delay(true), ec);
  enableDrainingReads(acceptor);
  if (acceptor.bind(endpoint, ec); ec) return fail(listenError(s, "bind", ec));
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return fail(listenError(s, "listen", ec));
  }
  // With port 0 the system picks the port, so the real one is read back for LocalPort.
  s.localPort = acceptor.local_endpoint(ec).port();
  s.acceptor.emplace(std::move(acceptor));
  // Set while mu is held and before the loop is spawned, so that the loop's final false cannot
  // come first and be overwritten.
  s.listening = true;
  asio::co_spawn(s.acceptStrand, serveListener(state_), asio::detached);
  return {};
}

std::uint16_t HttpServer::LocalPort() const {
  std::lock_guard lock(state_->mu);
  return state_->listening ? state_->localPort : 0;
}

// Blocks the calling thread, so the executor needs another thread to run the accept loop.
Status HttpServer::Run() {
  if (auto listening = Listen(); !listening) return listening;
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [&] { return !state_->listening; });
  return fail(Error::serverClosed());
}

Status HttpServer::Shutdown(const ContextPtr& ctx) {
  auto s = state_;
  std::vector<std::shared_ptr<ConnectionHandle>> open;
  {
    std::lock_guard lock(s->mu);
    s->closing = true;
    for (auto& [raw, weak] : s->connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  asio::post(s->acceptStrand, [s] {
    boost::system::error_code ignored;
    if (s->acceptor) s->acceptor->close(ignored);
  });
  for (auto& connection : open) {
    // closeIfIdle runs on the connection's own executor, and the handler holds its own reference
    // until then.
    asio::post(connection->executor(), [connection] { connection->closeIfIdle(); });
  }
  // Drops the references taken above, so that this call does not keep connections alive while it
  // waits for them to go.
  open.clear();

  // Registered before mu is taken below, since the callback locks it. That lock keeps the
  // notification from falling between a waiter's check of ctx->done() and its sleep.
  auto wake = ctx->onDone([s] {
    std::lock_guard lock(s->mu);
    s->changed.notify_all();
  });
  std::unique_lock lock(s->mu);
  // This wait does not look at ctx: its end bounds only the wait for connections that follows.
  s->changed.wait(lock, [&] { return !s->listening; });
  s->changed.wait(lock, [&] { return s->connections.empty() || ctx->done(); });
  // Tested before ctx, so connections that are all gone just as ctx ends still count as success.
  if (s->connections.empty()) return {};
  return fail(ctx->err().value_or(Error::deadlineExceeded()));
}

}  // namespace brisel::http
