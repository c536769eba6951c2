#pragma once

// Internal to the HTTP client: a TCP socket whose reads tell the reactor when they drained it.
//
// After a read that brought bytes, Asio's reactor tries the next read on the spot before it waits
// for the socket to turn readable. A streamed reply is read as its fragments arrive, so that
// attempt nearly always finds nothing: one failed system call per fragment. A read that returns
// less than it had room for took everything there was; this one says so, and the reactor then
// waits for the next readiness event first, as it does after end of stream. Bytes that arrive in
// between raise that event, so nothing waits on data already there.
//
// Built on the epoll reactor's operation interface (boost/asio/detail), which Boost keeps stable
// within a release; the build pins Boost 1.81.

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/detail/bind_handler.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/memory.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/ip/tcp.hpp>

#if !defined(BOOST_ASIO_HAS_EPOLL) || defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#error "the client's socket reads expect Asio's epoll reactor"
#endif

namespace brisel::http {

namespace draining {

namespace asio = boost::asio;
namespace detail = boost::asio::detail;

// A receive that reports the socket exhausted when it got fewer bytes than it asked for.
template <class Handler, class IoExecutor>
class ReceiveOp : public detail::reactor_op {
 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(ReceiveOp);

  ReceiveOp(detail::socket_type socket, asio::mutable_buffer buffer, Handler& handler,
            const IoExecutor& ioExecutor)
      : reactor_op(boost::system::error_code(), &ReceiveOp::perform, &ReceiveOp::complete),
        socket_(socket),
        buffer_(buffer),
        handler_(std::move(handler)),
        work_(handler_, ioExecutor) {}

  static status perform(reactor_op* base) {
    auto* op = static_cast<ReceiveOp*>(base);
    if (!detail::socket_ops::non_blocking_recv1(op->socket_, op->buffer_.data(),
                                                op->buffer_.size(), 0, true, op->ec_,
                                                op->bytes_transferred_)) {
      return not_done;
    }
    return op->bytes_transferred_ < op->buffer_.size() ? done_and_exhausted : done;
  }

  // As Asio's own socket operations complete: the memory is freed before the handler runs on
  // its executor.
  static void complete(void* owner, detail::operation* base, const boost::system::error_code&,
                       std::size_t) {
    auto* op = static_cast<ReceiveOp*>(base);
    ptr p = {detail::addressof(op->handler_), op, op};
    detail::handler_work<Handler, IoExecutor> work(std::move(op->work_));
    detail::binder2<Handler, boost::system::error_code, std::size_t> handler(
        op->handler_, op->ec_, op->bytes_transferred_);
    p.h = detail::addressof(handler.handler_);
    p.reset();
    if (owner) {
      detail::fenced_block fence(detail::fenced_block::half);
      work.complete(handler, handler.handler_);
    }
  }

 private:
  detail::socket_type socket_;
  asio::mutable_buffer buffer_;
  Handler handler_;
  detail::handler_work<Handler, IoExecutor> work_;
};

// Per-operation cancellation of a pending receive, as Asio's sockets have it.
class ReceiveCancellation {
 public:
  ReceiveCancellation(detail::reactor* reactor, detail::reactor::per_descriptor_data* data,
                      detail::socket_type socket)
      : reactor_(reactor), data_(data), socket_(socket) {}

  void operator()(asio::cancellation_type_t type) {
    constexpr auto ending = asio::cancellation_type::terminal | asio::cancellation_type::partial |
                            asio::cancellation_type::total;
    if (!!(type & ending)) reactor_->cancel_ops_by_key(socket_, *data_, detail::reactor::read_op, this);
  }

 private:
  detail::reactor* reactor_;
  detail::reactor::per_descriptor_data* data_;
  detail::socket_type socket_;
};

}  // namespace draining

class DrainingSocket : public boost::asio::ip::tcp::socket {
 public:
  using boost::asio::ip::tcp::socket::socket;

  // As async_read_some with one buffer, minus the failed attempt after a read that drained the
  // socket.
  template <class Token>
  auto async_read_some(const boost::asio::mutable_buffer& buffer, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const boost::asio::mutable_buffer& b) { startReceive(handler, b); },
        token, buffer);
  }

 private:
  template <class Handler>
  void startReceive(Handler& handler, const boost::asio::mutable_buffer& buffer) {
    namespace asio = boost::asio;
    namespace detail = boost::asio::detail;
    using Op = draining::ReceiveOp<Handler, executor_type>;
    auto& impl = impl_.get_implementation();
    auto& reactor = asio::use_service<detail::reactor>(
        asio::query(impl_.get_executor(), asio::execution::context));
    const bool continuation = ::boost_asio_handler_cont_helpers::is_continuation(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);

    typename Op::ptr p = {detail::addressof(handler), Op::ptr::allocate(handler), nullptr};
    p.p = new (p.v) Op(impl.socket_, buffer, handler, impl_.get_executor());
    if (slot.is_connected()) {
      p.p->cancellation_key_ = &slot.template emplace<draining::ReceiveCancellation>(
          &reactor, &impl.reactor_data_, impl.socket_);
    }
    // An empty buffer completes at once, as Asio's own read does.
    const bool nothingToRead = buffer.size() == 0;
    if (!nothingToRead && ((impl.state_ & detail::socket_ops::non_blocking) ||
                           detail::socket_ops::set_internal_non_blocking(
                               impl.socket_, impl.state_, true, p.p->ec_))) {
      reactor.start_op(detail::reactor::read_op, impl.socket_, impl.reactor_data_, p.p,
                       continuation, true);
    } else {
      reactor.post_immediate_completion(p.p, continuation);
    }
    p.v = p.p = nullptr;
  }
};

}  // namespace brisel::http
