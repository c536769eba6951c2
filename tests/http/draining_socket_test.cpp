#include "http/client/draining_socket.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "support/engine.hpp"

namespace brisel::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A loopback connection: `reader` on the engine's first loop, `writer` a plain blocking socket.
struct Pair {
  Pair() : reader(fake::testEngine().get_executor()), writer(io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    writer.connect(acceptor.local_endpoint());
    reader.assign(tcp::v4(), acceptor.accept().release());
  }
  void send(std::string_view bytes) { asio::write(writer, asio::buffer(bytes)); }

  asio::io_context io;
  DrainingSocket reader;
  tcp::socket writer;
};

// Reads until `want` bytes came, each read with room for far more than arrived, so every read
// drains the socket; `between` runs after each read, before the next one starts.
asio::awaitable<std::string> readAll(DrainingSocket& socket, std::size_t want,
                                     std::function<void()> between) {
  std::string got;
  std::array<char, 4096> room;
  while (got.size() < want) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(room), kAwait);
    if (ec) co_return got + "<" + ec.message() + ">";
    got.append(room.data(), n);
    between();
  }
  co_return got;
}

// After a read that took everything, the next one waits for the reactor; bytes that came while
// no read was pending, and bytes that come while one waits, both end it.
TEST(DrainingSocket, ReadsOnAfterDrainingWhetherBytesComeBeforeOrDuringTheWait) {
  Pair pair;
  pair.send("a");
  std::atomic<int> reads = 0;
  auto between = [&] {
    ++reads;
    // Before the next read starts: as a fragment that arrives while the relay writes.
    if (reads == 1) pair.send("bc");
  };
  auto op = readAll(pair.reader, 6, between);
  auto result = asio::co_spawn(fake::testEngine().get_executor(), std::move(op), asio::use_future);
  // While the third read waits (or before it starts: either must end it).
  std::thread late([&] {
    while (reads < 2) std::this_thread::yield();
    pair.send("def");
  });
  EXPECT_EQ(result.get(), "abcdef");
  late.join();
}

TEST(DrainingSocket, EndsWithTheStreamAndWhenCancelled) {
  {
    Pair pair;
    pair.send("xy");
    pair.writer.shutdown(tcp::socket::shutdown_send);
    auto op = readAll(pair.reader, 3, [] {});
    auto result = asio::co_spawn(fake::testEngine().get_executor(), std::move(op), asio::use_future);
    EXPECT_EQ(result.get(), "xy<End of file>");
  }
  {
    Pair pair;
    asio::cancellation_signal signal;
    auto op = readAll(pair.reader, 1, [] {});
    auto executor = fake::testEngine().get_executor();
    auto result = asio::co_spawn(executor, std::move(op),
                                 asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    std::promise<void> emitted;
    asio::post(executor, [&] {
      signal.emit(asio::cancellation_type::terminal);
      emitted.set_value();
    });
    emitted.get_future().get();
    EXPECT_EQ(result.get(), "<Operation canceled>");
  }
}

}  // namespace
}  // namespace brisel::http
