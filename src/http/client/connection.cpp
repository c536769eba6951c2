/*
 * Opens the client's connections and keeps the idle ones for reuse. connect() takes a new
 * connection through lookup, address filter, TCP connect and, for https, the TLS handshake, all
 * under one time limit. Once its response is read, give() pools it under its key and starts two
 * watches; it leaves the pool through take(), a fired watch, closeIdle() or eviction as the
 * oldest. Each of those ways goes through unpool(), which keeps the map, the count and the round
 * number in step under `mu`. An abort may land between any two steps of connect(), so `dead` is
 * checked after each wait.
 */
#include "http/client/connection.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/engine.hpp"
#include "http/client/texts.hpp"

namespace brisel::http {

namespace {

// Completions hand their error code back as a value, so a failed step is handled in line instead
// of being thrown out of the coroutine.
constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);

// True when an idle socket has neither data nor a close pending: anything readable on a
// connection that owes us nothing means it is finished.
bool stillOpen(tcp::socket& socket) {
  char byte;
  auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // recv gives 0 after the peer's close and 1 when a byte waits; only -1 with "would block" means
  // quiet and open. The peek leaves the byte in place, and MSG_DONTWAIT keeps the call from
  // blocking while take() holds the lock.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Must run before the handshake, which sends the SNI name and checks the certificate against what
// is set here. A literal address is matched against the certificate's IP entries and sent without
// SNI, which carries only DNS names.
void setPeerName(SSL* ssl, const std::string& host) {
  boost::system::error_code notAnAddress;
  asio::ip::make_address(host, notAnAddress);
  if (!notAnAddress) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    return;
  }
  SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set1_host(ssl, host.c_str());
}

std::string handshakeFailure(SSL* ssl, const Url& url, const boost::system::error_code& ec) {
  long verify = SSL_get_verify_result(ssl);
  // The verify result names the actual certificate problem, where `ec` would only say that
  // verification failed. It is also X509_V_OK when no certificate arrived, so other failures fall
  // through to `ec`.
  if (verify != X509_V_OK) {
    return fmt::format(client_texts::kTlsVerify, url.host,
                       X509_verify_cert_error_string(verify));
  }
  return fmt::format(client_texts::kTlsHandshake, url.host, ec.message());
}

asio::awaitable<Status> handshake(ClientConnection& conn, const Url& url, ClientState& client) {
  // The exchange made the context before it connected.
  conn.tls = std::make_unique<asio::ssl::stream<DrainingSocket>>(conn.socket,
                                                                *client.tlsContext().value());
  setPeerName(conn.tls->native_handle(), url.host);
  auto [ec] = co_await conn.tls->async_handshake(asio::ssl::stream_base::client, awaitTuple);
  if (ec) co_return fail(handshakeFailure(conn.tls->native_handle(), url, ec));
  co_return Status{};
}

}  // namespace

ClientConnection::ClientConnection(asio::any_io_executor executor, std::string k)
    : key(std::move(k)), resolver(executor), socket(executor), idleTimer(executor) {}

void ClientConnection::abort() {
  // Set first: an abort during the lookup finds no open socket to close, and only this flag then
  // stops connect() from going on.
  dead = true;
  resolver.cancel();
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

ClientState::ClientState(asio::any_io_executor e, ClientOptions opts)
    : engine(std::move(e)), options(std::move(opts)) {}

Result<asio::ssl::context*> ClientState::tlsContext() {
  // Concurrent first callers wait here until one of them has built the context. The outcome,
  // context or error, is not changed afterwards, so it is read below without a lock.
  std::call_once(tlsMade_, [this] {
    auto& ssl = tls_.emplace(asio::ssl::context::tls_client);
    boost::system::error_code ec;
    ssl.set_default_verify_paths(ec);
    ssl.set_verify_mode(asio::ssl::verify_peer, ec);
    SSL_CTX_set_min_proto_version(ssl.native_handle(), TLS1_2_VERSION);
    if (!options.extraCaFile.empty()) {
      ssl.load_verify_file(options.extraCaFile, ec);
      if (ec) tlsError_ = Error(fmt::format("{}: {}", options.extraCaFile, ec.message()));
    }
  });
  if (tlsError_) return fail(*tlsError_);
  return &*tls_;
}

std::shared_ptr<ClientConnection> ClientState::take(const std::string& k,
                                                   const asio::any_io_executor& executor) {
  std::lock_guard lock(mu);
  // A connection of another loop would complete every read there and hand it over to this one.
  const auto* loop = &asio::query(executor, asio::execution::context);
  const auto newestOnLoop = [&]() -> std::shared_ptr<ClientConnection> {
    const auto it = idle.find(k);
    if (it == idle.end()) return nullptr;
    // give() appends, so walking backwards meets the most recently used connection first.
    for (auto conn = it->second.rbegin(); conn != it->second.rend(); ++conn) {
      if (&asio::query((*conn)->socket.get_executor(), asio::execution::context) == loop) {
        return *conn;
      }
    }
    return nullptr;
  };
  const auto now = SteadyClock::now();
  // Each round removes its candidate from the pool before judging it, so the loop ends. With a 90
  // s limit, one idle for 89 s is probed and one idle for exactly 90 s is closed.
  while (auto conn = newestOnLoop()) {
    unpool(*conn);
    // Idle connections have nothing pending but their watches, so closing here races with
    // nothing.
    if (now - conn->idleSince < options.idleTimeout && stillOpen(conn->socket)) {
      conn->reused = true;
      return conn;
    }
    conn->abort();
  }
  return nullptr;
}

void ClientState::give(std::shared_ptr<ClientConnection> conn) {
  {
    std::lock_guard lock(mu);
    auto& list = idle[conn->key];
    if (list.size() >= options.maxIdlePerHost) {
      conn->abort();
      // The lookup above may have just created this list. No empty list may stay in the map, since
      // closeIdle() takes back() of the first one unchecked.
      if (list.empty()) idle.erase(conn->key);
      return;
    }
    // Room is made before the newcomer is added, so it cannot be the one evicted: at a limit of
    // 1024, 1024 idle drop to 1023 and then return to 1024.
    if (idleCount >= options.maxIdle) closeOldest();
    // Empty now: the room a stream's reads grew to goes back while the connection waits.
    conn->buffer.shrink_to_fit();
    conn->idleSince = SteadyClock::now();
    conn->pooled = true;
    ++conn->idleRound;
    // Looked up again because closeOldest() may have erased this key's list, leaving `list`
    // dangling.
    idle[conn->key].push_back(conn);
    ++idleCount;
    watch(conn);
  }
}

void ClientState::closeIdle() {
  std::lock_guard lock(mu);
  while (!idle.empty()) {
    auto conn = idle.begin()->second.back();
    unpool(*conn);
    conn->abort();
  }
}

// The connection must be pooled, and the caller must hold its own reference, as the pool's may be
// the last other one.
void ClientState::unpool(ClientConnection& conn) {
  auto it = idle.find(conn.key);
  std::erase_if(it->second, [&](const auto& c) { return c.get() == &conn; });
  if (it->second.empty()) idle.erase(it);
  --idleCount;
  conn.pooled = false;
  // Cancelling cannot recall a watch that has already completed and is waiting to run. Pooled as
  // round 1, taken as 2 and pooled again as 3, a connection ignores a late watch of round 1.
  ++conn.idleRound;
  conn.idleTimer.cancel();
  boost::system::error_code ignored;
  conn.socket.cancel(ignored);
}

void ClientState::closeOldest() {
  ClientConnection* oldest = nullptr;
  std::shared_ptr<ClientConnection> keep;
  for (const auto& [key, list] : idle) {
    for (const auto& conn : list) {
      if (!oldest || conn->idleSince < oldest->idleSince) {
        oldest = conn.get();
        keep = conn;
      }
    }
  }
  if (!keep) return;
  unpool(*keep);
  keep->abort();
}

// One timer and one read per idle connection; none while it serves an exchange.
void ClientState::watch(const std::shared_ptr<ClientConnection>& conn) {
  // The watches hold the state weakly, so they don't keep a destroyed client's pool alive, but
  // hold the connection strongly, since the peek writes into its idleByte.
  std::weak_ptr<ClientState> weakSelf = weak_from_this();
  const auto round = conn->idleRound;
  auto expired = [weakSelf, conn, round](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    if (auto self = weakSelf.lock()) self->retire(conn, round);
  };
  conn->idleTimer.expires_at(conn->idleSince + options.idleTimeout);
  conn->idleTimer.async_wait(expired);
  // A peek rather than a wait for readiness: after the response's last read emptied the socket
  // it is queued without a system call, where a wait re-arms the socket. Whatever it sees (a byte
  // the peer had no reason to send, the peer's close, an error) ends the connection; it takes
  // nothing, so take() still sees it too when it comes first.
  auto ended = [weakSelf, conn, round](const boost::system::error_code& ec, std::size_t) {
    if (ec == asio::error::operation_aborted) return;
    if (auto self = weakSelf.lock()) self->retire(conn, round);
  };
  conn->socket.async_receive(DrainingBuffer(conn->socket, asio::buffer(&conn->idleByte, 1)),
                             tcp::socket::message_peek, ended);
}

void ClientState::retire(const std::shared_ptr<ClientConnection>& conn, std::uint64_t round) {
  std::lock_guard lock(mu);
  if (!conn->pooled || conn->idleRound != round) return;
  unpool(*conn);
  conn->abort();
}

asio::awaitable<Status> connect(std::shared_ptr<ClientConnection> conn, Url url,
                                std::shared_ptr<ClientState> client, ContextPtr ctx,
                                std::chrono::milliseconds connectLimit) {
  if (connectLimit.count() <= 0) connectLimit = client->options.connectTimeout;
  auto limit = Context::withTimeout(ctx, connectLimit);
  conn->connecting = true;
  std::weak_ptr<ClientConnection> weak = conn;
  auto executor = co_await asio::this_coro::executor;
  auto onLimit = limit->onDone([weak, executor] {
    auto c = weak.lock();
    if (!c) return;
    // Posted, since the limit may fire elsewhere while abort() belongs on the connection's
    // executor. `connecting` is tested only when the post runs, so a limit that fires late leaves
    // an established connection alone; every exit below must therefore clear it.
    asio::post(executor, [c] {
      if (c->connecting) c->abort();
    });
  });

  auto timedOut = [&]() -> std::optional<Error> {
    // If the caller's own context has ended too, the failure is not reported as a connect timeout.
    if (limit->done() && !ctx->done()) {
      return Error(fmt::format(client_texts::kConnectTimeout, url.host, url.port));
    }
    return std::nullopt;
  };

  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code notAnAddress;
  const auto address = asio::ip::make_address(url.host, notAnAddress);
  if (!notAnAddress) {
    // An address needs no lookup, nor the trip to the resolver's thread and back.
    endpoints.emplace_back(address, url.port);
  } else {
    auto [lookupEc, found] =
        co_await conn->resolver.async_resolve(url.host, std::to_string(url.port), awaitTuple);
    // A lookup goes on when its caller is cancelled, and the connect would start after that.
    const auto caller = co_await asio::this_coro::cancellation_state;
    if (!lookupEc && cancelled(caller)) lookupEc = asio::error::operation_aborted;
    if (lookupEc || conn->dead) {
      conn->connecting = false;
      if (auto e = timedOut()) co_return fail(*e);
      co_return fail(fmt::format(client_texts::kLookup, url.host, lookupEc.message()));
    }
    for (const auto& entry : found) endpoints.push_back(entry.endpoint());
  }
  // Literal and looked-up addresses are both filtered, and the connect uses this same list with no
  // second lookup. With one of three addresses refused the other two are tried; with all refused
  // nothing is contacted.
  if (const auto allowed = client->options.peerAllowed) {
    std::erase_if(endpoints, [allowed](const tcp::endpoint& e) { return !allowed(e.address()); });
    if (endpoints.empty()) {
      conn->connecting = false;
      co_return fail(Error(fmt::format(client_texts::kPeerRefused, url.host, url.port),
                           ErrorKind::peer_refused));
    }
  }

  // Asked before each address, so an abort stops the walk instead of moving on to the next one.
  auto proceed = [conn](const boost::system::error_code&, const tcp::endpoint&) {
    return !conn->dead;
  };
  auto [connectEc, endpoint] =
      co_await asio::async_connect(conn->socket, endpoints, proceed, awaitTuple);
  if (!connectEc && !conn->dead) {
    conn->socket.set_option(tcp::no_delay(true), connectEc);
    enableDrainingReads(conn->socket);
  }
  if (connectEc || conn->dead) {
    conn->connecting = false;
    if (auto e = timedOut()) co_return fail(*e);
    // The connect can succeed just before an abort marks the connection dead; the message still
    // needs an error to show.
    if (!connectEc) connectEc = asio::error::operation_aborted;
    co_return fail(fmt::format(client_texts::kConnect, url.host, url.port,
                               connectEc.message()));
  }

  if (url.tls()) {
    auto shaken = co_await handshake(*conn, url, *client);
    if (!shaken || conn->dead) {
      conn->connecting = false;
      if (auto e = timedOut()) co_return fail(*e);
      if (!shaken) co_return shaken;
      co_return fail(fmt::format(client_texts::kTlsHandshake, url.host,
                                 asio::error::make_error_code(asio::error::operation_aborted)
                                     .message()));
    }
  }
  conn->connecting = false;
  conn->connected = true;
  co_return Status{};
}

}  // namespace brisel::http
