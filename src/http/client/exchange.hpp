#pragma once

// Internal to the HTTP client: one request and its response on one connection. Beast-heavy;
// include only from the client's sources.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/client/body_framing.hpp"
#include "http/client/connection.hpp"

namespace brisel::http {

struct ClientExchange {
  ClientExchange(asio::any_io_executor executor, std::shared_ptr<ClientState> client,
                 std::shared_ptr<ClientConnection> conn, ContextPtr ctx, Url url,
                 ExchangeOptions options, std::string method);

  // The error of a failed step: the context's reason when it ended, else Error::cancelled() when
  // the caller was cancelled, else `detail`; each behind the method and URL.
  Error failure(std::string_view detail, bool callerCancelled = false) const;
  // The same with a cause whose kind is kept.
  Error failure(const Error& cause, bool callerCancelled) const;

  // Serial; every step of the exchange, closing included, runs here. It is the caller's own
  // when that is serial, so reads need no hop to another executor and back.
  const asio::any_io_executor executor;
  const std::shared_ptr<ClientState> client;
  const std::shared_ptr<ClientConnection> conn;
  const ContextPtr ctx;
  const Url url;
  const ExchangeOptions options;
  const std::string method;
  Context::Registration closeOnDone;

  // What the head said; its parser is gone with it, and the body is found by `framing`.
  BodyFraming framing;
  int status = 0;
  std::vector<Header> headers;
  bool keepAlive = false;  // the peer keeps the connection after this response
  std::size_t delivered = 0;
  // Room for the next body read; grows while reads fill it, so idle streams hold little memory.
  std::size_t readSize = 0;
  bool retryable = false;  // a reused connection failed before any response byte
  bool ended = false;      // the body was read to its end (or cut)
  bool released = false;
};

// The executor an exchange started from `caller` runs on: the caller's own when it is serial, else
// a new strand of the engine.
asio::any_io_executor exchangeExecutor(const asio::any_io_executor& caller,
                                       const asio::any_io_executor& engine);

// Runs `op` on the serial `executor`, directly when the caller is already there.
template <class T>
asio::awaitable<T> runOn(asio::any_io_executor executor, asio::awaitable<T> op) {
  const auto current = co_await asio::this_coro::executor;
  if (current == executor) {
    T result = co_await std::move(op);
    co_return result;
  }
  T result = co_await asio::co_spawn(executor, std::move(op), asio::use_awaitable);
  co_return result;
}

// Arms the exchange's context to close its connection; then, on the exchange's executor,
// connects when needed, writes the request and reads the response head. A cancelled caller
// (core/engine.hpp, cancelled()) gets Error::cancelled() instead of any further step.
// The request is only read, and only until the answer.
asio::awaitable<Status> startExchange(std::shared_ptr<ClientExchange> ex,
                                      const ClientRequest& request);

// The next piece of the body, a view of the connection's buffer valid until the next read; empty
// at its end (the connection is then released).
// Runs on the exchange's executor, moving there first when called from elsewhere.
asio::awaitable<Result<std::string_view>> readBody(std::shared_ptr<ClientExchange> ex);

// On the exchange's executor: reads on through what is already buffered, dropping it, without
// touching the socket; true when the body ended there (the connection is then released).
asio::awaitable<bool> endsInBuffer(std::shared_ptr<ClientExchange> ex);

// On the exchange's executor: gives the connection back to the pool when the response was read
// to its end and the peer keeps it alive, else closes it.
void releaseExchange(ClientExchange& ex);

}  // namespace brisel::http
