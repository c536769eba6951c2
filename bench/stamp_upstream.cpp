// A chat-completions upstream for the relay benchmark: every POST is answered with an
// OpenAI-compatible event stream of N content fragments, one every `interval` (the first at once),
// each fragment's text being the monotonic clock in nanoseconds at the moment it is written. A
// client on the same machine subtracts that from its own arrival time. Keeps connections alive.
//
//   stamp_upstream <fragments> <interval ms>   prints "listening on <port>"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <fmt/format.h>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto awaitTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

struct Script {
  int fragments;
  std::chrono::milliseconds interval;
};

std::string chunked(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

std::string fragment(Clock::time_point sent) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch());
  return chunked(fmt::format(
      "data: {{\"id\":\"b\",\"object\":\"chat.completion.chunk\",\"choices\":[{{\"index\":0,"
      "\"delta\":{{\"content\":\"{}\"}}}}]}}\n\n",
      ns.count()));
}

// The Content-Length of a request head, 0 when it has none.
std::size_t contentLength(std::string_view head) {
  std::string lower(head);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

asio::awaitable<void> serve(tcp::socket socket, Script script) {
  socket.set_option(tcp::no_delay(true));
  std::string buffer;
  asio::steady_timer timer(socket.get_executor());
  for (;;) {
    auto [ec, headEnd] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", awaitTuple);
    if (ec) co_return;
    const auto length = contentLength(std::string_view(buffer).substr(0, headEnd));
    if (buffer.size() < headEnd + length) {
      auto [bodyEc, n] = co_await asio::async_read(
          socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(headEnd + length - buffer.size()),
          awaitTuple);
      if (bodyEc) co_return;
    }
    buffer.erase(0, headEnd + length);

    auto [headEc, h] = co_await asio::async_write(socket, asio::buffer(kHead), awaitTuple);
    if (headEc) co_return;
    const auto start = Clock::now();
    for (int i = 0; i < script.fragments; ++i) {
      timer.expires_at(start + i * script.interval);
      co_await timer.async_wait(awaitTuple);
      const auto piece = fragment(Clock::now());
      auto [writeEc, w] = co_await asio::async_write(socket, asio::buffer(piece), awaitTuple);
      if (writeEc) co_return;
    }
    const auto end = chunked("data: [DONE]\n\n") + "0\r\n\r\n";
    auto [endEc, e] = co_await asio::async_write(socket, asio::buffer(end), awaitTuple);
    if (endEc) co_return;
  }
}

asio::awaitable<void> accept(tcp::acceptor& acceptor, Script script) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(awaitTuple);
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), script), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stamp_upstream <fragments> <interval ms>\n");
    return 2;
  }
  const Script script{std::atoi(argv[1]), std::chrono::milliseconds(std::atoi(argv[2]))};
  asio::io_context io(1);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor.listen(asio::socket_base::max_listen_connections);
  std::printf("listening on %u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(io, accept(acceptor, script), asio::detached);
  io.run();
}
