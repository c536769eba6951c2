#include "http/client/exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "core/engine.hpp"
#include "http/client/texts.hpp"

namespace brisel::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);
// Body reads start small and double while they come back full. A streamed event is a few hundred
// bytes: a first read of 512 fits one, in the room the head was read into.
constexpr std::size_t kFirstRead = 512;
constexpr std::size_t kLargestRead = 32 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

bool peerWentAway(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

// The body is referred to, not copied.
bhttp::request<bhttp::span_body<const char>> message(const ClientExchange& ex,
                                                     const ClientRequest& request) {
  bhttp::request<bhttp::span_body<const char>> msg;
  msg.method_string(request.method);
  msg.target(ex.url.target);
  msg.version(11);
  msg.set(bhttp::field::host, ex.url.hostHeader());
  if (findHeader(request.headers, "User-Agent").empty()) {
    msg.set(bhttp::field::user_agent, client_texts::kUserAgent);
  }
  for (const auto& h : request.headers) msg.insert(h.name, h.value);
  msg.body() = {request.body.data(), request.body.size()};
  if (!msg.body().empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    msg.prepare_payload();
  }
  return msg;
}

// How the body after this head is delimited; HEAD answers and 1xx/204/304 have none.
BodyFraming framingOf(const bhttp::response_parser<bhttp::empty_body>& parser) {
  if (parser.is_done()) return {};
  if (parser.chunked()) return BodyFraming::chunked();
  if (const auto length = parser.content_length()) return BodyFraming::withLength(*length);
  return BodyFraming::untilClose();
}

// The next body bytes among those already read, taken off the buffer; empty when there are none
// (or the body ended).
std::string_view takeBuffered(ClientExchange& ex, boost::system::error_code& ec) {
  auto& buffer = ex.conn->buffer;
  const auto bytes = buffer.cdata();
  const auto step = ex.framing.take({static_cast<const char*>(bytes.data()), bytes.size()}, ec);
  buffer.consume(step.used);
  return step.data;
}

// Takes in what a read of `size` bytes brought; the peer closing ends a body that may end there.
boost::system::error_code absorbRead(ClientExchange& ex, std::size_t size, std::size_t bytes,
                                     boost::system::error_code ec) {
  ex.conn->buffer.commit(bytes);
  if (bytes == size && size < kLargestRead) ex.readSize = size * 2;
  const bool closed = ec == asio::error::eof ||
                      (ec == asio::ssl::error::stream_truncated && ex.framing.endsAtClose());
  if (closed) {
    ec = {};
    ex.framing.atClose(ec);
  }
  return ec;
}

// Closes the connection on its executor when the context ends before the exchange is released.
void armClose(const std::shared_ptr<ClientExchange>& ex) {
  // The background context never ends; a stream would hold a callback on it for nothing.
  if (!ex->ctx->mayEnd()) return;
  std::weak_ptr<ClientExchange> weak = ex;
  ex->closeOnDone = ex->ctx->onDone([weak] {
    auto e = weak.lock();
    if (!e) return;
    asio::post(e->executor, [e] {
      if (!e->released) e->conn->abort();
    });
  });
}

asio::awaitable<Status> runExchange(std::shared_ptr<ClientExchange> ex,
                                    const ClientRequest& request) {
  auto& conn = *ex->conn;
  const auto caller = co_await asio::this_coro::cancellation_state;
  if (ex->ctx->done() || conn.dead) co_return fail(ex->failure(client_texts::kStreamClosed));
  if (!conn.connected) {
    auto connected =
        co_await connect(ex->conn, ex->url, ex->client, ex->ctx, ex->options.connectLimit);
    if (!connected) co_return fail(ex->failure(connected.error(), cancelled(caller)));
  }

  auto msg = message(*ex, request);
  auto [writeEc, written] = co_await bhttp::async_write(conn, msg, awaitTuple);
  if (writeEc) {
    ex->retryable = conn.reused && peerWentAway(writeEc);
    co_return fail(ex->failure(fmt::format(client_texts::kWrite, writeEc.message()),
                               cancelled(caller)));
  }

  // The parser lives in this frame, which ends with the head: a stream holds none of it.
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.body_limit(boost::none);
  parser.header_limit(kHeaderLimit);
  if (request.method == "HEAD") parser.skip(true);
  auto [readEc, read] = co_await bhttp::async_read_header(conn, conn.buffer, parser, awaitTuple);
  if (readEc) {
    ex->retryable = conn.reused && !parser.got_some() && peerWentAway(readEc);
    co_return fail(ex->failure(fmt::format(client_texts::kReadHead, readEc.message()),
                               cancelled(caller)));
  }
  ex->framing = framingOf(parser);
  ex->keepAlive = parser.keep_alive();
  ex->readSize = kFirstRead;
  const auto& head = parser.get();
  ex->status = static_cast<int>(head.result_int());
  ex->headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
  for (const auto& field : head) {
    ex->headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  co_return Status{};
}

}  // namespace

ClientExchange::ClientExchange(asio::any_io_executor e, std::shared_ptr<ClientState> c,
                               std::shared_ptr<ClientConnection> cn, ContextPtr x, Url u,
                               ExchangeOptions o, std::string m)
    : executor(std::move(e)),
      client(std::move(c)),
      conn(std::move(cn)),
      ctx(std::move(x)),
      url(std::move(u)),
      options(o),
      method(std::move(m)) {}

asio::any_io_executor exchangeExecutor(const asio::any_io_executor& caller,
                                       const asio::any_io_executor& engine) {
  if (isSerial(caller)) return caller;
  return serialExecutor(engine);
}

Error ClientExchange::failure(std::string_view detail, bool callerCancelled) const {
  return failure(Error(std::string(detail)), callerCancelled);
}

Error ClientExchange::failure(const Error& cause, bool callerCancelled) const {
  auto prefix = fmt::format(client_texts::kExchange, method, url.toString());
  if (auto why = ctx->err()) return Error::wrap(prefix, *why);
  if (callerCancelled) return Error::wrap(prefix, Error::cancelled());
  return Error::wrap(prefix, cause);
}

asio::awaitable<Status> startExchange(std::shared_ptr<ClientExchange> ex,
                                      const ClientRequest& request) {
  armClose(ex);
  // A caller already cancelled starts nothing. Asked here, before any hop to the exchange's
  // executor: a coroutine spawned for that starts uncancelled.
  const auto caller = co_await asio::this_coro::cancellation_state;
  if (cancelled(caller)) co_return fail(ex->failure(client_texts::kStreamClosed, true));
  // On the exchange's executor already (the usual case), the exchange runs in no frame between.
  const auto current = co_await asio::this_coro::executor;
  auto op = runExchange(ex, request);
  if (current != ex->executor) co_return co_await runOn(ex->executor, std::move(op));
  Status started = co_await std::move(op);
  co_return started;
}

asio::awaitable<Result<std::string_view>> readBody(std::shared_ptr<ClientExchange> ex) {
  // A reader on the exchange's own executor, the usual case, reads in this very frame: a streamed
  // reply reads once per fragment.
  const auto current = co_await asio::this_coro::executor;
  const auto caller = co_await asio::this_coro::cancellation_state;
  if (current != ex->executor) {
    // A coroutine spawned for the hop starts uncancelled, whatever its caller is.
    if (cancelled(caller)) co_return fail(ex->failure(client_texts::kStreamClosed, true));
    auto op = readBody(ex);
    auto moved = co_await runOn(ex->executor, std::move(op));
    co_return moved;
  }
  if (ex->ended) co_return std::string_view();
  if (ex->released) co_return fail(ex->failure(client_texts::kStreamClosed));
  std::string_view piece;
  for (;;) {
    boost::system::error_code ec;
    piece = takeBuffered(*ex, ec);
    if (!ec && (!piece.empty() || ex->framing.done())) break;
    if (!ec) {
      // A cancellation that came while no read was pending (say, during a write of the stream
      // this body feeds) ends the body here.
      if (cancelled(caller)) co_return fail(ex->failure(client_texts::kStreamClosed, true));
      // Read in this frame, not a nested coroutine's: once per streamed fragment.
      const std::size_t size = ex->readSize;
      const auto room = ex->conn->buffer.prepare(size);
      auto [readEc, n] = co_await ex->conn->async_read_some(room, awaitTuple);
      ec = absorbRead(*ex, size, n, readEc);
    }
    if (ec || ex->conn->dead) {
      co_return fail(ex->failure(fmt::format(client_texts::kReadBody, ec.message()),
                                 cancelled(caller)));
    }
  }
  if (piece.empty()) {
    // Back to the pool before the caller hears of the end, so its next request can reuse it.
    ex->ended = true;
    releaseExchange(*ex);
    co_return std::string_view();
  }
  const std::size_t room = ex->options.maxBody - ex->delivered;
  if (piece.size() > room) {
    if (!ex->options.cutBody) {
      co_return fail(ex->failure(
          fmt::format(client_texts::kBodyTooLarge, ex->options.maxBody)));
    }
    piece = piece.substr(0, room);
    ex->ended = true;
  }
  ex->delivered += piece.size();
  co_return piece;
}

asio::awaitable<bool> endsInBuffer(std::shared_ptr<ClientExchange> ex) {
  if (ex->ended) co_return true;
  if (ex->released) co_return false;
  while (!ex->framing.done()) {
    boost::system::error_code ec;
    const auto before = ex->conn->buffer.size();
    const auto piece = takeBuffered(*ex, ec);
    if (ec || (piece.empty() && ex->conn->buffer.size() == before)) co_return false;
  }
  ex->ended = true;
  releaseExchange(*ex);
  co_return true;
}

void releaseExchange(ClientExchange& ex) {
  if (ex.released) return;
  ex.released = true;
  ex.closeOnDone.reset();
  const bool reusable = ex.ended && ex.framing.done() && ex.keepAlive &&
                        ex.conn->buffer.size() == 0 && !ex.conn->dead &&
                        ex.client->options.maxIdlePerHost > 0;
  if (reusable) {
    ex.client->give(ex.conn);
  } else {
    ex.conn->abort();
  }
}

}  // namespace brisel::http
