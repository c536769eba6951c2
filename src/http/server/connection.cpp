#include "http/server/connection.hpp"

#include <malloc.h>

#include <algorithm>
#include <iterator>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/draining_read.hpp"
#include "logger/diagnostic.hpp"
#include "http/server/request_head.hpp"
#include "http/server/texts.hpp"

namespace brisel::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Bytes asked for by the read that waits for a request: room for a usual request head, taken as
// soon as the connection is accepted; ten thousand connections opened at once hold that each.
// A longer head is read on with the room doubling.
constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kLargestHeadRead = 16 * 1024;
// A request body from this size on hands the memory it took back to the system once answered.
constexpr std::size_t kLargeBody = 4 * 1024 * 1024;

}  // namespace

ServerConnection::ServerConnection(tcp::socket socket, const tcp::endpoint& peer,
                                   std::shared_ptr<ServerState> server)
    : socket_(std::move(socket)),
      server_(std::move(server)),
      peer_(peer.address().to_string()),
      keepAliveTimer_(socket_.get_executor()) {
  error_code ec;
  // Writes that would wait fail at once instead, and go on asynchronously (write(), sendStream()).
  socket_.non_blocking(true, ec);
}

asio::awaitable<void> ServerConnection::run(std::shared_ptr<ServerConnection> self) {
  try {
    co_await self->serve();
  } catch (const std::exception& e) {
    diag::error(server_texts::kHandlerFailed, {{"error", e.what()}});
  } catch (...) {
    diag::error(server_texts::kHandlerFailed);
  }
  error_code ignored;
  self->socket_.close(ignored);
  self->server_->removeConnection(self.get());
}

void ServerConnection::closeIfIdle() {
  error_code ignored;
  if (idle_) socket_.cancel(ignored);
}

asio::awaitable<void> ServerConnection::serve() {
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(server_->limits.headerBytes));
    parser.body_limit(server_->limits.bodyBytes);
    if (const error_code headEc = co_await readHead(parser)) co_return co_await refuse(headEc);
    if (const int status = headRefusal(parser.get()); status != 0) {
      co_return co_await refuseHead(status);
    }
    if (const error_code bodyEc = parseBufferedBody(parser); bodyEc) {
      co_return co_await refuse(bodyEc);
    }
    if (!parser.is_done()) {
      if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kAwait);
        if (ec) co_return;
      }
      auto [bodyEc, bodyBytes] = co_await bhttp::async_read(socket_, buffer_, parser, kAwait);
      if (bodyEc) co_return co_await refuse(bodyEc);
    }
    if (!co_await exchange(parser.get())) co_return;
  }
}

// Parses what the buffer already holds of the body: a request that arrived whole needs no
// composed read, which would hand its completion through the scheduler. Ends with the parser's
// error; need_more is none, the rest is read as usual.
error_code ServerConnection::parseBufferedBody(bhttp::basic_parser<true>& parser) {
  if (parser.is_done() || buffer_.size() == 0) return {};
  parser.eager(true);
  error_code ec;
  buffer_.consume(parser.put(buffer_.data(), ec));
  return ec == bhttp::error::need_more ? error_code{} : ec;
}

// Parses the next request's head from the buffer, reading while it is incomplete; the parse
// runs here rather than in a composed read, so a request that arrived whole costs one read and
// no hand-over through the scheduler. Until its first bytes the connection counts as idle. Ends
// with the parser's error, or the read's when the client goes away or the server closes.
asio::awaitable<error_code> ServerConnection::readHead(bhttp::basic_parser<true>& parser) {
  std::size_t room = kReadChunk;
  for (;;) {
    if (buffer_.size() > 0) {
      error_code ec;
      buffer_.consume(parser.put(buffer_.data(), ec));
      if (ec != bhttp::error::need_more) co_return ec;
    }
    const bool idle = !parser.got_some();
    if (idle && server_->closing) co_return asio::error::operation_aborted;
    idle_ = idle;
    const DrainingBuffer into(socket_, buffer_.prepare(room));
    auto [ec, n] = co_await socket_.async_read_some(into, kAwait);
    idle_ = false;
    if (ec) co_return ec;
    buffer_.commit(n);
    if (n == room) room = std::min(room * 2, kLargestHeadRead);
  }
}

// Takes the body out of `message`.
asio::awaitable<bool> ServerConnection::exchange(RequestMessage& message) {
  version_ = message.version();
  bool keepAlive = message.keep_alive();
  bool headOnly = message.method() == bhttp::verb::head;
  auto target = splitTarget(message.target());
  if (!target) {
    ServerResponse response;
    response.status = 400;
    response.headers.set("Content-Type", server_texts::kContentTypeTextUTF8);
    response.body = server_texts::kBadRequest;
    co_await write(std::move(response), false, false);
    co_return false;
  }
  ServerRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = std::move(target->path);
  request.rawQuery = std::move(target->rawQuery);
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  request.body = std::move(message.body());
  request.peerAddress = peer_;
  // Its header fields are copied; a stream would hold them until it ends.
  message = {};
  const bool large = request.body.size() >= kLargeBody;

  ServerResponse response;
  bool failed = false;
  bool streamed = false;
  bool broken = false;
  {
    ServerExchange exchange(request, response, *this);
    try {
      co_await server_->handler(exchange);
    } catch (const std::exception& e) {
      diag::error(server_texts::kHandlerFailed, {{"error", e.what()}});
      failed = true;
    } catch (...) {
      diag::error(server_texts::kHandlerFailed);
      failed = true;
    }
    streamed = exchange.streaming();
    broken = exchange.streamBroken();
  }
  stopKeepAlive();
  // The allocator keeps freed memory for reuse; after a large body it would keep it for good.
  if (large) malloc_trim(0);
  bool goOn = keepAlive && !failed && !peerGone_ && !server_->closing;
  if (streamed) {
    if (broken || failed) co_return false;
    co_return co_await finishStream() && goOn && chunked_;
  }
  if (failed) response = ServerResponse{500, {}, {}};
  co_return co_await write(std::move(response), goOn, headOnly) && goOn;
}

void startConnection(tcp::socket socket, const tcp::endpoint& peer,
                     std::shared_ptr<ServerState> server) {
  auto connection = std::make_shared<ServerConnection>(std::move(socket), peer, server);
  server->addConnection(connection);
  auto executor = connection->executor();
  asio::co_spawn(executor, ServerConnection::run(std::move(connection)), asio::detached);
}

}  // namespace brisel::http
