/*
 * Runs a scripted HTTP server on a loopback port for tests. One thread drives all connections: an
 * accept loop starts a coroutine per client, which reads a request, records it, looks up the
 * responder for its path and writes the answer piece by piece. The test thread sets routes and
 * reads the records meanwhile, so routes, records and counters are guarded by `mu_`. The wait
 * functions sleep on `changed_` until a count is reached. A route has to be set before its request
 * arrives, or the client gets a 404.
 */
#include "support/fake_provider.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <sys/socket.h>

#include "core/json.hpp"

namespace brisel::fake {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes operations return their error code as a value instead of throwing, so a client that leaves
// is an ordinary branch.
constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);
// Keeps a test from hanging when the awaited event never comes.
constexpr auto kWaitBound = std::chrono::seconds(30);
// 256 MiB. Beast's default for request bodies is 1 MB, too little for large inline images.
constexpr std::uint64_t kRequestBodyLimit = 256u << 20;

std::string head(const Answer& a) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", a.status,
                                std::string_view(bhttp::obsolete_reason(bhttp::int_to_status(
                                    static_cast<unsigned>(a.status)))));
  for (const auto& [name, value] : a.headers) out += fmt::format("{}: {}\r\n", name, value);
  switch (a.framing) {
    case Answer::Framing::content_length: {
      std::size_t length = 0;
      // The length is the sum over all pieces, so pieces of 3 and 4 bytes announce 7 however they
      // are delayed.
      for (const auto& piece : a.body) length += piece.bytes.size();
      out += fmt::format("Content-Length: {}\r\n", length);
      break;
    }
    case Answer::Framing::chunked:
      out += "Transfer-Encoding: chunked\r\n";
      break;
    case Answer::Framing::until_close:
      out += "Connection: close\r\n";
      break;
  }
  return out + "\r\n";
}

std::string framed(const Answer& a, const std::string& bytes) {
  // An empty piece must not be framed, because a chunk of length zero ends the whole body.
  if (a.framing != Answer::Framing::chunked || bytes.empty()) return bytes;
  // The chunk size is in hex: 26 bytes are announced as "1a".
  return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
}

// Ends when the client closes its side (data from it does not count).
asio::awaitable<void> clientGone(tcp::socket& socket) {
  auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, awaitTuple);
  char byte;
  // The wait ends on data as well as on a close, and a read of 0 bytes tells the close. Peeking
  // leaves any data in place for the next request.
  if (!ec && ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) {
    // Unread data would make another wait return at once, so this parks on a timer that never
    // fires. In a race with `pause` it is cancelled when the pause ends.
    asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await never.async_wait(awaitTuple);
  }
}

asio::awaitable<void> pause(milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(awaitTuple);
}

RecordedRequest toRecord(const bhttp::request<bhttp::string_body>& msg, std::size_t connection) {
  RecordedRequest r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  // Routes match without the query: "/a?x=1" becomes "/a". With no "?" the whole target is kept.
  r.path = r.target.substr(0, r.target.find('?'));
  for (const auto& field : msg) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  r.body = msg.body();
  // A body that is not JSON leaves `json` at its default, and the raw text stays in `body`.
  if (auto parsed = jsonParse(r.body)) r.json = std::move(*parsed);
  r.connection = connection;
  return r;
}

}  // namespace

// `io` is declared before `acceptor`, which is built on it and must be destroyed first. Port 0
// lets the system pick a free port.
struct FakeProvider::Server {
  explicit Server(FakeProvider& o)
      : owner(o), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(awaitTuple);
      if (ec) co_return;
      // Each piece goes out as written, as a streaming server flushes each event.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    const std::size_t id = owner.connectionOpened();
    // Lives across requests, because a read may already take in bytes of the next one. The parser
    // is made anew each time since it handles a single message.
    boost::beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(kRequestBodyLimit);
      auto [ec, n] = co_await bhttp::async_read(socket, buffer, parser, awaitTuple);
      if (ec) break;
      auto request = toRecord(parser.get(), id);
      // Recorded before answering, so a test can wait for a request whose answer stalls.
      owner.record(request);
      auto answer = owner.answerFor(request);
      if (!co_await serve(socket, answer) || !parser.get().keep_alive()) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // Counted only once the socket is closed, so a waiting test does not wake early.
    owner.connectionClosed();
  }

  // Writes the answer; false when the connection is to be closed (or the client left).
  asio::awaitable<bool> serve(tcp::socket& socket, const Answer& a) {
    if (a.silent) {
      co_await clientGone(socket);
      co_return false;
    }
    if (a.reset) co_return false;
    // The temporary head string lives until the whole expression ends, the `co_await` included, so
    // the buffer stays valid during the write.
    auto [headEc, headN] = co_await asio::async_write(socket, asio::buffer(head(a)), awaitTuple);
    if (headEc) co_return false;
    for (const auto& piece : a.body) {
      if (piece.delay.count() > 0) {
        // Whichever finishes first cancels the other. Index 1 means that the client left during
        // the delay.
        auto waited = co_await (pause(piece.delay) || clientGone(socket));
        if (waited.index() == 1) co_return false;
      }
      auto bytes = framed(a, piece.bytes);
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), awaitTuple);
      if (ec) co_return false;
    }
    switch (a.ending) {
      case Answer::Ending::complete:
        if (a.framing == Answer::Framing::chunked) {
          // The zero-length chunk ends the body. The explicit 5 leaves out the literal's
          // terminating NUL.
          auto [ec, n] = co_await asio::async_write(socket, asio::buffer("0\r\n\r\n", 5), awaitTuple);
          if (ec) co_return false;
        }
        // With `until_close` the close itself marks the end of the body, so that connection cannot
        // be reused.
        co_return a.framing != Answer::Framing::until_close;
      case Answer::Ending::cut:
        co_return false;
      case Answer::Ending::stall:
        co_await clientGone(socket);
        co_return false;
    }
    co_return false;
  }

  FakeProvider& owner;
  asio::io_context io;
  tcp::acceptor acceptor;
};

FakeProvider::FakeProvider() : server_(std::make_unique<Server>(*this)) {
  port_ = server_->acceptor.local_endpoint().port();
  // The accept loop is queued before the thread starts; `run` would return at once if it found no
  // work.
  asio::co_spawn(server_->io, server_->accept(), asio::detached);
  thread_ = std::thread([this] { server_->io.run(); });
}

FakeProvider::~FakeProvider() {
  // The order matters: stop the loop, wait for its thread, and only then destroy the server that
  // the thread was using.
  server_->io.stop();
  thread_.join();
  server_.reset();
}

std::string FakeProvider::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeProvider::on(std::string path, Answer answer) {
  on(std::move(path), [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void FakeProvider::on(std::string path, std::vector<Answer> answers) {
  // Shared through a pointer because `answerFor` copies the responder for each request, and a
  // counter held by value would advance only in the copy.
  auto next = std::make_shared<std::size_t>(0);
  on(std::move(path), [answers = std::move(answers), next](const RecordedRequest&) {
    // The last answer repeats: two answers are served as first, second, second and so on. The list
    // must not be empty.
    return answers[std::min((*next)++, answers.size() - 1)];
  });
}

void FakeProvider::on(std::string path, Responder responder) {
  std::lock_guard lock(mu_);
  routes_[std::move(path)] = std::move(responder);
}

Answer FakeProvider::answerFor(const RecordedRequest& request) {
  // Copied out under the lock but called after its release, so a responder may itself call `on` or
  // `requests` without deadlocking on `mu_`.
  Responder responder;
  {
    std::lock_guard lock(mu_);
    if (auto it = routes_.find(request.path); it != routes_.end()) responder = it->second;
  }
  if (!responder) return plain(404, "text/plain", "not found");
  return responder(request);
}

void FakeProvider::record(RecordedRequest request) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

std::size_t FakeProvider::connectionOpened() {
  std::lock_guard lock(mu_);
  return ++accepted_;
}

void FakeProvider::connectionClosed() {
  std::lock_guard lock(mu_);
  ++closed_;
  changed_.notify_all();
}

// Returns a copy, so the caller can go through it while further requests arrive.
std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeProvider::connectionsAccepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

std::size_t FakeProvider::connectionsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// `count` is the total since construction, not since this call. Returns at once if it is already
// reached, and false when the time runs out.
bool FakeProvider::waitForRequests(std::size_t count) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, kWaitBound, [&] { return requests_.size() >= count; });
}

bool FakeProvider::waitForClosedConnections(std::size_t count) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, kWaitBound, [&] { return closed_ >= count; });
}

}  // namespace brisel::fake
