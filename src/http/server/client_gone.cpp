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

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server/connection.hpp"

namespace brisel::http {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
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
  asio::cancellation_type operator()(const std::exception_ptr&, bool clientGone) const {
    return clientGone ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

}  // namespace

asio::awaitable<void> ServerConnection::cancelIfClientGoes(asio::awaitable<void> work) {
  buffer_.shrink_to_fit();
  const auto executor = co_await asio::this_coro::executor;
  auto both = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, quietly(std::move(work)), asio::deferred),
      asio::co_spawn(executor, watchClient(), asio::deferred));
  const EndOfEither endOfEither;
  auto [order, workFailure, watchFailure, clientGone] =
      co_await both.async_wait(endOfEither, asio::deferred);
  if (workFailure) std::rethrow_exception(workFailure);
}

// Reads until the client goes away (true), or until the work ends or the buffer holds enough of
// a pipelined request (false).
asio::awaitable<bool> ServerConnection::watchClient() {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto workEnded = co_await asio::this_coro::cancellation_state;
  while (!peerGone_ && buffer_.size() < server_->limits.headerBytes) {
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kWatchChunk), kAwait);
    buffer_.commit(n);
    if (ec && ec != asio::error::operation_aborted) peerGone_ = true;
    if (!peerGone_ && (ec || workEnded.cancelled() != asio::cancellation_type::none)) {
      co_return false;
    }
  }
  co_return peerGone_;
}

}  // namespace brisel::http
