// One accepted connection: reads requests, runs them through the handler, writes the replies.

#include <array>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "logger/diagnostic.hpp"
#include "server/httpd/reply.hpp"
#include "server/httpd/server_state.hpp"
#include "server/httpd/texts.hpp"

namespace brisel::httpd {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

// Makes an operation return its error as the first tuple element instead of throwing, so a lost
// connection is handled as an ordinary result.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Bytes asked for per read while waiting for a request or watching a busy connection.
constexpr std::size_t kReadChunk = 16 * 1024;
// How long a connection refused mid-request still reads what the client sends before it closes,
// so the client sees the reply instead of a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 1024 * 1024;

// A fault of what the client sent, as opposed to the connection ending.
bool isProtocolFault(const error_code& ec) {
  // Beast's parser errors share one category, while socket errors such as a reset belong to
  // another and fail this test. The two excluded codes are in the parser's category but mean that
  // the client closed between messages or in the middle of one.
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

bool bodyForbidden(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Serves one socket, one request at a time. At most one read may be pending on it, since the
// request reader and the peer watch fill the same buffer. The state flags have no lock and rely on
// everything running on the socket's executor.
class Connection final : public ConnectionHandle,
                         public Channel,
                         public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<ServerState> server)
      : socket_(std::move(socket)), server_(std::move(server)), watchStopped_(socket_.get_executor()) {
    error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    // The lookup fails when the client has already gone; the address then stays empty.
    if (!ec) peer_ = remote.address().to_string();
  }

  // Taking the pointer by value keeps the connection alive in the coroutine's frame until the
  // socket is closed and the server has dropped its entry.
  static asio::awaitable<void> run(std::shared_ptr<Connection> self) {
    try {
      co_await self->serve();
    } catch (const std::exception& e) {
      diag::error(texts::kHandlerFailed, {{"error", e.what()}});
    }
    error_code ignored;
    self->socket_.close(ignored);
    self->server_->removeConnection(self.get());
  }

  // Cancelling ends the read in awaitRequestStart with an error, which ends serve() and closes the
  // socket. A busy connection is left to finish its reply; exchange() then sees the closing flag.
  void closeIfIdle() override {
    error_code ignored;
    if (idle_) socket_.cancel(ignored);
  }

  asio::any_io_executor executor() override { return socket_.get_executor(); }

  void watchPeer(std::function<void()> onGone) override {
    onGone_ = std::move(onGone);
    // A watch already pending is reused and simply reports to the new callback.
    if (!watchPending_ && !peerGone_) armWatch();
  }

  asio::awaitable<bool> beginStream(const Response& head) override {
    bhttp::response<bhttp::empty_body> message;
    message.version(version_);
    message.result(static_cast<unsigned>(head.status));
    for (const auto& f : head.headers.all()) message.insert(f.name, f.value);
    // HTTP/1.0 knows no chunks: there the data goes out raw and the closing of the connection
    // marks its end.
    chunked_ = version_ >= 11;
    if (chunked_) message.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer(message);
    auto [ec, n] = co_await bhttp::async_write_header(socket_, serializer, kAwait);
    co_return !ec;
  }

  // Frames the data as one chunk: 26 bytes go out as "1a", a line break, the data and another line
  // break. The data must not be empty, as a chunk of size 0 ends the body, and it must stay valid
  // until the write completes, since the buffers only point to it.
  asio::awaitable<bool> writeStream(std::string_view data) override {
    if (!chunked_) {
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(data), kAwait);
      co_return !ec;
    }
    auto size = fmt::format("{:x}\r\n", data.size());
    std::array<asio::const_buffer, 3> pieces = {asio::buffer(size), asio::buffer(data),
                                                asio::buffer("\r\n", 2)};
    auto [ec, n] = co_await asio::async_write(socket_, pieces, kAwait);
    co_return !ec;
  }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      if (!co_await awaitRequestStart()) co_return;
      // A parser serves a single message, whereas buffer_ carries any bytes read beyond it over to
      // the next round.
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(server_->limits.headerBytes));
      parser.body_limit(server_->limits.bodyBytes);
      auto [headEc, headBytes] = co_await bhttp::async_read_header(socket_, buffer_, parser, kAwait);
      if (headEc) co_return co_await refuse(headEc);
      // A request without a body is complete after its header, so neither the interim reply nor a
      // second read is due.
      if (!parser.is_done()) {
        // Such a client holds its body back until it gets this interim reply, so the reply must go
        // out before the body is read.
        if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kAwait);
          if (ec) co_return;
        }
        auto [bodyEc, bodyBytes] = co_await bhttp::async_read(socket_, buffer_, parser, kAwait);
        if (bodyEc) co_return co_await refuse(bodyEc);
      }
      if (!co_await exchange(parser.release())) co_return;
    }
  }

  // Waits for the first bytes of the next request; the connection counts as idle meanwhile.
  asio::awaitable<bool> awaitRequestStart() {
    // Bytes of a following request may have come in with the last one or through the watch;
    // waiting for more could then block forever.
    if (buffer_.size() > 0) co_return true;
    // closeIfIdle() reaches only connections that are idle when it is called; this check stops one
    // that would become idle afterwards.
    if (server_->closing) co_return false;
    idle_ = true;
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kReadChunk), kAwait);
    idle_ = false;
    if (ec) co_return false;
    buffer_.commit(n);
    co_return true;
  }

  // Answers a request that cannot be read, when there is something to say, and ends the
  // connection.
  asio::awaitable<void> refuse(error_code ec) {
    if (!isProtocolFault(ec)) co_return;  // the client went away; nobody to answer
    Response response;
    if (ec == bhttp::error::header_limit) {
      response.status = 431;
      response.body = texts::kHeaderTooLarge;
    } else if (ec == bhttp::error::body_limit) {
      response.status = 413;
      response.body = texts::kBodyTooLarge;
    } else {
      response.status = 400;
      response.body = texts::kBadRequest;
    }
    response.headers.set("Content-Type", texts::kContentTypeTextUTF8);
    // The connection is never kept here: the unread rest of the request would be taken for the
    // start of the next one.
    if (co_await write(std::move(response), false, false)) co_await linger();
  }

  // Reads and drops what the client still sends for a while, so that closing does not reset the
  // connection before the client has read the reply.
  asio::awaitable<void> linger() {
    error_code ec;
    // Closes the sending side only, so the client sees the end of the reply while its own data can
    // still be read.
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer deadline(socket_.get_executor());
    deadline.expires_after(kLingerTime);
    // Cancelling the socket makes the pending read below fail, which ends the loop. The handler
    // owns the connection because it may run after linger() has returned.
    deadline.async_wait([self = shared_from_this()](error_code waitEc) {
      error_code ignored;
      if (!waitEc) self->socket_.cancel(ignored);
    });
    std::array<char, 4096> sink;
    std::size_t drained = 0;
    // The limit is checked before each read, so the total can pass it by less than one buffer: at
    // 1048575 bytes, one more read of up to 4096 is made.
    while (drained < kLingerBytes) {
      auto [readEc, n] = co_await socket_.async_read_some(asio::buffer(sink), kAwait);
      if (readEc) break;
      drained += n;
    }
    deadline.cancel();
  }

  // Runs one request through the handler and returns whether the connection may carry another.
  asio::awaitable<bool> exchange(bhttp::request<bhttp::string_body> message) {
    version_ = message.version();
    bool keepAlive = message.keep_alive();
    bool headOnly = message.method() == bhttp::verb::head;
    auto target = splitTarget(message.target());
    if (!target) {
      Response response;
      response.status = 400;
      response.headers.set("Content-Type", texts::kContentTypeTextUTF8);
      response.body = texts::kBadRequest;
      co_await write(std::move(response), false, false);
      co_return false;
    }
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = std::move(target->path);
    request.rawQuery = std::move(target->rawQuery);
    for (const auto& field : message) request.headers.add(field.name_string(), field.value());
    request.body = std::move(message.body());
    request.peerAddress = peer_;

    Response response;
    bool failed = false;
    bool streamed = false;
    bool broken = false;
    {
      Exchange exchange(request, response, *this);
      try {
        co_await server_->handler(exchange);
      } catch (const std::exception& e) {
        diag::error(texts::kHandlerFailed, {{"error", e.what()}});
        failed = true;
      } catch (...) {
        diag::error(texts::kHandlerFailed);
        failed = true;
      }
      // The watch must have ended before the next request is read, or two reads would share the
      // buffer. Waiting here also settles peerGone_ before it is tested below.
      co_await stopWatch();
      streamed = exchange.streaming();
      broken = exchange.streamBroken();
    }
    bool goOn = keepAlive && !failed && !peerGone_ && !server_->closing;
    if (streamed) {
      // Closing without the last chunk lets an HTTP/1.1 client tell a cut stream from a complete
      // one.
      if (broken || failed) co_return false;
      // The stream is ended first even if the connection will not be kept. For HTTP/1.0
      // endStream() returns false, and the close that follows marks the end.
      co_return co_await endStream() && goOn && chunked_;
    }
    // Whatever the handler had filled in before it threw is dropped for a bare 500.
    if (failed) response = Response{500, {}, {}};
    co_return co_await write(std::move(response), goOn, headOnly) && goOn;
  }

  asio::awaitable<bool> write(Response response, bool keepAlive, bool headOnly) {
    bhttp::response<bhttp::string_body> message;
    message.version(version_);
    message.result(static_cast<unsigned>(response.status));
    for (const auto& f : response.headers.all()) message.insert(f.name, f.value);
    if (bodyForbidden(response.status)) {
      // A length the handler may have set would announce a body that is not sent.
      message.erase(bhttp::field::content_length);
    } else {
      message.body() = std::move(response.body);
      message.prepare_payload();
    }
    // Set after the copied headers, so that the Connection field agrees with what exchange()
    // decides.
    message.keep_alive(keepAlive);
    // A HEAD reply keeps the header fields, including the Content-Length computed from the body,
    // but sends no body.
    if (headOnly) {
      bhttp::response<bhttp::empty_body> head(std::move(message.base()));
      auto [ec, n] = co_await bhttp::async_write(socket_, head, kAwait);
      co_return !ec;
    }
    auto [ec, n] = co_await bhttp::async_write(socket_, message, kAwait);
    co_return !ec;
  }

  asio::awaitable<bool> endStream() {
    if (!chunked_) co_return false;
    static constexpr std::string_view kLastChunk = "0\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kLastChunk), kAwait);
    co_return !ec;
  }

  // Watching: a read kept pending while the handler runs. Its end with an error or EOF means the
  // client went away; bytes it brings belong to the next request and stay in the buffer.
  void armWatch() {
    watchPending_ = true;
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->onWatch(ec, n);
                            });
  }

  void onWatch(error_code ec, std::size_t n) {
    watchPending_ = false;
    // Committed before any other check: even a read that is being stopped may have delivered bytes
    // of the next request.
    buffer_.commit(n);
    if (watchStopping_) {
      watchStopped_.cancel();
      // operation_aborted comes from the cancel in stopWatch(), not from the client.
      if (ec && ec != asio::error::operation_aborted) peerGone_ = true;
      return;
    }
    if (ec) {
      peerGone_ = true;
      if (onGone_) onGone_();
      return;
    }
    // Limits what a client can pile up during a running request. With a limit of 65536 bytes, four
    // full reads of 16384 end the watch; from then on a departing client is no longer noticed
    // here.
    if (buffer_.size() < server_->limits.headerBytes) armWatch();
  }

  asio::awaitable<void> stopWatch() {
    // Cleared first, so that the callback cannot run once the handler has finished.
    onGone_ = nullptr;
    if (!watchPending_) co_return;
    watchStopping_ = true;
    // The timer serves as a signal: it never expires by itself, and onWatch() ends the wait by
    // cancelling it.
    watchStopped_.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    socket_.cancel(ignored);
    co_await watchStopped_.async_wait(kAwait);
    watchStopping_ = false;
  }

  tcp::socket socket_;
  std::shared_ptr<ServerState> server_;
  beast::flat_buffer buffer_;
  std::string peer_;
  unsigned version_ = 11;
  bool idle_ = false;
  bool chunked_ = true;

  std::function<void()> onGone_;
  bool watchPending_ = false;
  bool watchStopping_ = false;
  // Never reset, since a lost client does not come back on the same socket.
  bool peerGone_ = false;
  asio::steady_timer watchStopped_;
};

}  // namespace

void startConnection(tcp::socket socket, std::shared_ptr<ServerState> server) {
  error_code ignored;
  // Sends small writes such as single stream events without delay; if the option cannot be set,
  // the connection still works.
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(std::move(socket), server);
  server->addConnection(connection);
  // Fetched beforehand because the next call moves the pointer away, and the order in which
  // arguments are evaluated is not fixed.
  auto executor = connection->executor();
  asio::co_spawn(executor, Connection::run(std::move(connection)), asio::detached);
}

}  // namespace brisel::httpd
