#include "http/draining_read.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace brisel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

#ifdef BRISEL_DRAINING_READ

namespace {

namespace detail = asio::detail;

// Two private fields of Asio, named through derived classes as the language allows for protected
// members: a socket's service state, which holds its reactor data, and an operation's result,
// which for the reactor's state of a socket is the readiness it last saw.
struct SocketState : tcp::socket {
  static auto member() { return &SocketState::impl_; }
};
struct TaskResult : detail::scheduler_operation {
  static auto member() { return &TaskResult::task_result_; }
};

const void* reactorDataOf(tcp::socket& socket) {
  return (socket.*SocketState::member()).get_implementation().reactor_data_;
}

// Whether the readiness the reactor saw last on the socket held an error or a hang-up, which
// the kernel reports once: a read that emptied the socket after it must not leave the next read
// waiting for another. Read on the loop's thread, which on the engine's single-threaded loops is
// the only one that writes it.
bool lastSawTrouble(const void* reactorData) {
  // The reactor's socket state derives privately from its operation type; only a C-style cast
  // reaches that base.
  auto* state = (const detail::scheduler_operation*)(
      static_cast<const detail::epoll_reactor::descriptor_state*>(reactorData));
  return (state->*TaskResult::member() & (EPOLLERR | EPOLLHUP)) != 0;
}

// The bytes the kernel says are left after a read (a received end of stream counts as one);
// -1 when it did not say.
int bytesLeft(msghdr& message) {
  for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_TCP && c->cmsg_type == TCP_CM_INQ) {
      int left;
      std::memcpy(&left, CMSG_DATA(c), sizeof left);
      return left;
    }
  }
  return -1;
}

}  // namespace

DrainingBuffer::DrainingBuffer(tcp::socket& socket, asio::mutable_buffer buffer)
    : mutable_buffer(buffer), reactorData(reactorDataOf(socket)) {}

#else

DrainingBuffer::DrainingBuffer(tcp::socket&, asio::mutable_buffer buffer)
    : mutable_buffer(buffer), reactorData(nullptr) {}

#endif

namespace {
void askForBytesLeft(int descriptor) {
  int on = 1;
  ::setsockopt(descriptor, SOL_TCP, TCP_INQ, &on, sizeof on);
}
}  // namespace

void enableDrainingReads(tcp::socket& socket) { askForBytesLeft(socket.native_handle()); }

void enableDrainingReads(tcp::acceptor& acceptor) { askForBytesLeft(acceptor.native_handle()); }

}  // namespace brisel::http

#ifdef BRISEL_DRAINING_READ

namespace boost::asio::detail {

reactor_op::status reactive_socket_recv_op_base<brisel::http::DrainingBuffer>::do_perform(
    reactor_op* base) {
  auto* o = static_cast<reactive_socket_recv_op_base*>(base);
  const std::size_t size = o->buffer_.size();
  iovec piece{o->buffer_.data(), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  for (;;) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const auto n = ::recvmsg(o->socket_, &message, o->flags_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return not_done;
    o->bytes_transferred_ = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (n < 0) {
      o->ec_ = boost::system::error_code(errno, boost::asio::error::get_system_category());
    } else if (n == 0 && size > 0) {
      o->ec_ = boost::asio::error::eof;
    }
    break;
  }
  // An error or the end of the stream read nothing and counts as drained, as in Asio's own.
  if (o->bytes_transferred_ == 0) return done_and_exhausted;
  const bool drained = o->bytes_transferred_ < size && brisel::http::bytesLeft(message) == 0 &&
                       o->buffer_.reactorData &&
                       !brisel::http::lastSawTrouble(o->buffer_.reactorData);
  return drained ? done_and_exhausted : done;
}

}  // namespace boost::asio::detail

#endif
