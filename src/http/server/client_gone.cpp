// How a request's work ends when its client goes away: the one mechanism for it, and where it
// reaches into other parts.
//
// A handler hands the part of its work worth ending early (a model call, an image download, an
// event stream) to ServerExchange::cancelIfClientGoes. The connection runs that work and a read
// of its socket side by side, as one Asio parallel group on the connection's serial executor:
//   - The read ending with EOF or an error means the client went away. The group then emits a
//     terminal cancellation into the work's coroutine. Asio hands a coroutine's cancellation slot
//     to every operation it awaits, through nested coroutines and co_spawn(..., use_awaitable),
//     so whatever the work waits on at that moment ends with operation_aborted: a provider read,
//     a download, a retry's pause, an event wait. The coroutine's cancellation state stays set,
//     and the steps that start later ask it (cancelled() in core/engine.hpp): the HTTP client
//     before it connects, sends or reads, sleepFor before it waits; they fail with
//     Error::cancelled(), so nothing new goes out. The work is not torn down: it runs on to its
//     end with those errors (it never throws for being cancelled) and answers as usual, to nobody.
//   - The work ending first ends the read. Bytes the read brought meanwhile are the next request,
//     pipelined, and stay in the connection's buffer.
// The cancellation is emitted on the thread that runs the work, so nothing here is locked.
// Handlers that never ask (/health) start no read and pay nothing; a stream pays nothing per
// fragment beyond what Asio does for any cancellable operation.
//
// Time limits and the host's own cancellation (a provider test, a probe, the program's end) are
// not this mechanism's: they travel in a Context (core/context.hpp), which ends an HTTP exchange
// by closing its connection from whichever thread ends the context.

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/draining_read.hpp"
#include "http/server/connection.hpp"

namespace brisel::http {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Bytes asked for per read while watching a busy connection, which rarely brings anything: a
// thousand streams would otherwise hold a request-sized buffer each.
constexpr std::size_t kWatchChunk = 128;

// Once cancelled, the work's coroutines see errors from what they await rather than an exception
// at their next co_await, so they end as they would on any failure.
asio::awaitable<void> quietly(asio::awaitable<void> work) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await std::move(work);
}

// Which side's end cancels the other: the work's always; the watch's only when the client went
// away (it also ends when the buffer holds enough of the next request to stop reading).
struct EndOfEither {
  asio::cancellation_type operator()(const std::exception_ptr&) const {
    return asio::cancellation_type::terminal;
  }
  asio::cancellation_type operator()(bool clientGone) const {
    return clientGone ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

}  // namespace

// Reads until the client goes away (true), or until the work ends or the buffer holds enough of
// a pipelined request (false). An operation of its own rather than a coroutine: it waits as long
// as a stream lasts, holding a small state where a coroutine would hold a frame and its thread.
struct ServerConnection::ClientWatch {
  ServerConnection& conn;
  bool reading = false;

  template <class Self>
  void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
    if (reading) {
      conn.buffer_.commit(n);
      if (ec && ec != asio::error::operation_aborted) conn.peerGone_ = true;
      const bool workEnded = self.get_cancellation_state().cancelled() != asio::cancellation_type::none;
      if (!conn.peerGone_ && (ec || workEnded)) {
        self.complete(false);
        return;
      }
    }
    if (conn.peerGone_ || conn.buffer_.size() >= conn.server_->limits.headerBytes) {
      self.complete(conn.peerGone_);
      return;
    }
    reading = true;
    conn.socket_.async_read_some(DrainingBuffer(conn.socket_, conn.buffer_.prepare(kWatchChunk)),
                                 std::move(self));
  }
};

asio::awaitable<void> ServerConnection::cancelIfClientGoes(asio::awaitable<void> work) {
  buffer_.shrink_to_fit();
  const auto executor = co_await asio::this_coro::executor;
  auto both = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, quietly(std::move(work)), asio::deferred),
      asio::async_compose<const asio::deferred_t&, void(bool)>(ClientWatch{*this}, asio::deferred,
                                                                socket_));
  const EndOfEither endOfEither;
  auto [order, workFailure, clientGone] = co_await both.async_wait(endOfEither, asio::deferred);
  if (workFailure) std::rethrow_exception(workFailure);
}

}  // namespace brisel::http
