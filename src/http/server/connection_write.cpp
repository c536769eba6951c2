#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "http/server/connection.hpp"
#include "http/server/response_head.hpp"
#include "http/server/texts.hpp"

namespace brisel::http {

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// How long a connection refused mid-request still reads what the client sends before it closes,
// so the client sees the reply instead of a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 1024 * 1024;

// A fault of what the client sent, as opposed to the connection ending.
bool isProtocolFault(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

bool bodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

ServerResponse refusal(int status, std::string_view text) {
  ServerResponse response;
  response.status = status;
  response.headers.set("Content-Type", server_texts::kContentTypeTextUTF8);
  response.body = text;
  return response;
}

asio::awaitable<void> noWait() { co_return; }

}  // namespace

// A head without bytes of its own waits for the handler's first pause, or rides with the first
// bytes written before that: the work that starts a stream (sending a provider its request) goes
// out first, and the head still leaves before anything is awaited.
asio::awaitable<void> ServerConnection::beginStream(const ServerResponse& head, std::string first) {
  chunked_ = version_ >= 11;
  streamEnded_ = false;
  auto text = streamHead(head, version_, chunked_);
  if (!first.empty()) return sendStream(std::move(text), std::move(first));
  pendingHead_ = std::move(text);
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->flushHead(); });
  return noWait();
}

// Only what the socket takes at once; what it does not take leaves with the stream's next bytes.
void ServerConnection::flushHead() {
  if (pendingHead_.empty() || streamBroken_) return;
  error_code ec;
  const std::size_t sent = socket_.write_some(asio::buffer(pendingHead_), ec);
  if (ec == asio::error::would_block) return;
  if (ec) {
    streamBroken_ = true;
    pendingHead_.clear();
    return;
  }
  pendingHead_.erase(0, sent);
}

// Not a coroutine itself, so that a fragment costs one frame.
asio::awaitable<void> ServerConnection::writeStream(std::string data) {
  if (streamEnded_) return noWait();
  return sendStream(std::exchange(pendingHead_, {}), std::move(data));
}

// The last piece waits for the handler to return: it leaves with the reply's end, in one write, and
// after whatever the handler's wrappers do on the way out (the access record).
asio::awaitable<void> ServerConnection::endStream(std::string last) {
  if (!streamEnded_) {
    streamEnded_ = true;
    lastPiece_ = std::move(last);
    stopKeepAlive();
  }
  return noWait();
}

// Sends `head` and `data` (as a chunk when the reply is chunked), and the reply's end when `ends`,
// in one write. A streamed event nearly always fits in the socket's send buffer: writing it at
// once spares a round through the scheduler. What does not fit follows asynchronously.
asio::awaitable<void> ServerConnection::sendStream(std::string head, std::string data, bool ends) {
  if (streamBroken_ || (head.empty() && data.empty() && !ends)) co_return;
  if (keepAliveInterval_.count() != 0) lastWrite_ = std::chrono::steady_clock::now();
  std::array<char, 20> sizeLine;
  auto end = sizeLine.data();
  if (chunked_ && !data.empty()) {
    end = std::to_chars(sizeLine.data(), sizeLine.data() + 16, data.size(), 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
  }
  const std::string_view trailer = chunked_ && !data.empty() ? "\r\n" : "";
  const std::string_view terminator = chunked_ && ends ? "0\r\n\r\n" : "";
  const std::array<asio::const_buffer, 6> pieces = {
      asio::buffer(unsentKeepAlive_), asio::buffer(head),
      asio::buffer(sizeLine.data(), static_cast<std::size_t>(end - sizeLine.data())),
      asio::buffer(data), asio::buffer(trailer), asio::buffer(terminator)};
  unsentKeepAlive_ = {};
  error_code ec;
  const std::size_t sent = socket_.write_some(pieces, ec);
  if (ec && ec != asio::error::would_block) {
    streamBroken_ = true;
    co_return;
  }
  if (sent == asio::buffer_size(pieces)) co_return;
  boost::beast::buffers_suffix<std::array<asio::const_buffer, 6>> rest(pieces);
  rest.consume(sent);
  writing_ = true;
  auto [writeEc, n] = co_await asio::async_write(socket_, rest, kAwait);
  writing_ = false;
  streamBroken_ = static_cast<bool>(writeEc);
}

// Answers a request that cannot be read, when there is something to say, and ends the
// connection.
asio::awaitable<void> ServerConnection::refuse(error_code ec) {
  if (!isProtocolFault(ec)) co_return;  // the client went away; nobody to answer
  ServerResponse response;
  if (ec == bhttp::error::header_limit) {
    response = refusal(431, server_texts::kHeaderTooLarge);
  } else if (ec == bhttp::error::body_limit) {
    response = refusal(413, server_texts::kBodyTooLarge);
  } else {
    response = refusal(400, server_texts::kBadRequest);
  }
  if (co_await write(std::move(response), false, false)) co_await linger();
}

// Answers a request whose head was read but is not served (400 or 501); its body is left unread,
// so the connection ends.
asio::awaitable<void> ServerConnection::refuseHead(int status) {
  auto response =
      refusal(status, status == 501 ? server_texts::kNotImplemented : server_texts::kBadRequest);
  if (co_await write(std::move(response), false, false)) co_await linger();
}

// Reads and drops what the client still sends for a while, so that closing does not reset the
// connection before the client has read the reply.
asio::awaitable<void> ServerConnection::linger() {
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer deadline(socket_.get_executor());
  deadline.expires_after(kLingerTime);
  deadline.async_wait([self = shared_from_this()](error_code waitEc) {
    error_code ignored;
    if (!waitEc) self->socket_.cancel(ignored);
  });
  std::array<char, 4096> sink;
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    auto [readEc, n] = co_await socket_.async_read_some(asio::buffer(sink), kAwait);
    if (readEc) break;
    drained += n;
  }
  deadline.cancel();
}

// The head and the body leave in one write; what the socket does not take at once follows
// asynchronously.
asio::awaitable<bool> ServerConnection::write(ServerResponse response, bool keepAlive,
                                              bool headOnly) {
  const bool withBody = !bodyForbidden(response.status);
  const std::string head =
      replyHead(response, version_,
                withBody ? std::optional(response.body.size()) : std::nullopt, keepAlive);
  const std::string_view body = withBody && !headOnly ? response.body : std::string_view{};
  const std::array<asio::const_buffer, 2> pieces = {asio::buffer(head), asio::buffer(body)};
  error_code ec;
  const std::size_t sent = socket_.write_some(pieces, ec);
  if (ec && ec != asio::error::would_block) co_return false;
  if (sent == asio::buffer_size(pieces)) co_return true;
  boost::beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(pieces);
  rest.consume(sent);
  auto [writeEc, n] = co_await asio::async_write(socket_, rest, kAwait);
  co_return !writeEc;
}

// After the handler: the stream's end, with its last piece when the handler gave one, and its head
// when the stream neither paused nor wrote.
asio::awaitable<bool> ServerConnection::finishStream() {
  co_await sendStream(std::exchange(pendingHead_, {}), std::exchange(lastPiece_, {}), true);
  co_return chunked_ && !streamBroken_;
}

}  // namespace brisel::http
