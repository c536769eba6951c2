#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http/draining_read.hpp"

namespace brisel::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A connected pair on 127.0.0.1: `reader` on the loop under test, accepted from a listener set for
// draining reads, as the server's connections are; `peer` written to directly.
struct Pair {
  asio::io_context loop;
  tcp::socket reader{loop};
  tcp::socket peer{loop};

  Pair() {
    tcp::acceptor acceptor(loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    enableDrainingReads(acceptor);
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(reader);
  }

  void send(const std::string& bytes) { asio::write(peer, asio::buffer(bytes)); }

  struct Pending {
    std::string room;
    std::optional<std::string> got;
    boost::system::error_code ec;
  };

  // Starts a read into a DrainingBuffer of `size` bytes.
  std::shared_ptr<Pending> startRead(std::size_t size) {
    auto pending = std::make_shared<Pending>();
    pending->room.resize(size);
    reader.async_read_some(DrainingBuffer(reader, asio::buffer(pending->room)),
                           [pending](boost::system::error_code ec, std::size_t n) {
                             pending->ec = ec;
                             pending->got = pending->room.substr(0, n);
                           });
    return pending;
  }

  // Runs the loop until the read ends; what it got, or nullopt when it got nothing in a second.
  std::optional<std::string> finish(Pending& pending) {
    loop.restart();
    for (auto until = std::chrono::steady_clock::now() + 1s;
         !pending.got && std::chrono::steady_clock::now() < until;) {
      loop.run_one_for(10ms);
    }
    return pending.got;
  }

  std::optional<std::string> read(std::size_t size) { return finish(*startRead(size)); }

  // Lets the loop take in whatever readiness is pending.
  void settle() {
    loop.restart();
    loop.run_for(20ms);
  }
};

// A short read leaves the next one waiting for the socket's next edge; whenever the next bytes
// come, before that read starts or while it waits, the read gets them.
TEST(DrainingRead, EveryByteAfterAShortReadIsRead) {
  enum class When { beforeTheLoopRuns, whileNoReadWaits, whileTheReadWaits };
  for (const auto when :
       {When::beforeTheLoopRuns, When::whileNoReadWaits, When::whileTheReadWaits}) {
    SCOPED_TRACE(static_cast<int>(when));
    Pair pair;
    pair.send("first");
    ASSERT_EQ(pair.read(64), "first");
    std::shared_ptr<Pair::Pending> next;
    if (when == When::whileTheReadWaits) {
      next = pair.startRead(64);
      pair.settle();
      ASSERT_FALSE(next->got);
    }
    pair.send("second");
    if (when == When::whileNoReadWaits) pair.settle();
    if (!next) next = pair.startRead(64);
    EXPECT_EQ(pair.finish(*next), "second");
  }
}

TEST(DrainingRead, AFullReadLeavesTheRestToTheNextWithoutANewEdge) {
  Pair pair;
  pair.send("abcdefgh");
  pair.settle();
  EXPECT_EQ(pair.read(4), "abcd");
  EXPECT_EQ(pair.read(4), "efgh");
}

// The kernel reports an end of stream or a reset once. Whether it came with the last bytes (seen
// by the loop before the read started, or while the read waited) or after them, the read that
// follows the last bytes ends with it.
TEST(DrainingRead, AnEndOrResetAfterTheLastBytesEndsTheNextRead) {
  enum class When { seenBeforeTheRead, whileTheReadWaits, afterTheRead };
  for (const bool reset : {false, true}) {
    for (const auto when : {When::seenBeforeTheRead, When::whileTheReadWaits, When::afterTheRead}) {
      SCOPED_TRACE(::testing::Message()
                   << "reset " << reset << ", when " << static_cast<int>(when));
      Pair pair;
      auto lastBytes = [&] {
        pair.send("last");
        if (when == When::afterTheRead) return;
        if (reset) pair.peer.set_option(asio::socket_base::linger(true, 0));
        pair.peer.close();
        std::this_thread::sleep_for(10ms);  // both arrive before the loop looks
      };
      std::shared_ptr<Pair::Pending> read;
      if (when == When::whileTheReadWaits) {
        read = pair.startRead(64);
        pair.settle();
        lastBytes();
      } else {
        lastBytes();
        pair.settle();
        read = pair.startRead(64);
      }
      ASSERT_EQ(pair.finish(*read), "last");
      if (when == When::afterTheRead) {
        if (reset) pair.peer.set_option(asio::socket_base::linger(true, 0));
        pair.peer.close();
      }
      auto next = pair.startRead(64);
      EXPECT_EQ(pair.finish(*next), "");
      const boost::system::error_code ends =
          reset ? make_error_code(asio::error::connection_reset) : asio::error::eof;
      EXPECT_EQ(next->ec, ends);
    }
  }
}

#ifdef BRISEL_DRAINING_READ
// What the reactor is told after each kind of read: only a read that left nothing behind counts
// as having emptied the socket, so only it spares the next read's attempt.
TEST(DrainingRead, OnlyAReadThatLeftNothingReportsTheSocketDrained) {
  using Op = asio::detail::reactive_socket_recv_op_base<DrainingBuffer>;
  using Status = asio::detail::reactor_op::status;
  const struct {
    const char* name;
    std::string sent;
    bool peerCloses;
    bool inq;
    Status status;
  } cases[] = {
      {"nothing there", "", false, true, Status::not_done},
      {"less than asked", "ab", false, true, Status::done_and_exhausted},
      {"as much as asked", "abcd", false, true, Status::done},
      {"more than asked", "abcdef", false, true, Status::done},
      {"less than asked, the end behind it", "ab", true, true, Status::done},
      {"the end alone", "", true, true, Status::done_and_exhausted},
      {"less than asked, the kernel not asked to say what is left", "ab", false, false,
       Status::done},
  };
  for (const auto& c : cases) {
    Pair pair;
    if (!c.inq) {
      const int off = 0;
      ::setsockopt(pair.reader.native_handle(), SOL_TCP, TCP_INQ, &off, sizeof off);
    }
    pair.reader.non_blocking(true);
    if (!c.sent.empty()) pair.send(c.sent);
    if (c.peerCloses) pair.peer.close();
    std::this_thread::sleep_for(10ms);
    char room[4];
    Op op(boost::system::error_code(), pair.reader.native_handle(),
          asio::detail::socket_ops::stream_oriented,
          DrainingBuffer(pair.reader, asio::buffer(room)), 0,
          [](void*, asio::detail::operation*, const boost::system::error_code&, std::size_t) {});
    EXPECT_EQ(op.perform(), c.status) << c.name;
  }
}
#endif

}  // namespace
}  // namespace brisel::http
