#pragma once

// Reads on TCP sockets that save the failed read after each one that emptied the socket.
//
// Asio's epoll reactor is edge-triggered. After a read it tries the next one at once, unless the
// last read ended the stream, so a connection that reads whatever arrived (a streamed fragment, a
// request) pays a second read that finds nothing before it waits. A read into a DrainingBuffer
// tells the reactor when it took everything: the next read then waits for the socket's next edge
// without trying first. "Everything" is judged without a system call, from what the kernel says
// with the read (the bytes left, where a received end of stream counts as one; TCP_INQ) and from
// the readiness the reactor saw last (an error or a reset came with it). Full reads, errors, the
// end of the stream and sockets without TCP_INQ are treated as Asio treats them.
//
// This replaces a detail of Asio's socket service and reads two of its private fields, so it
// holds only for the Asio it was written against; with any other, a DrainingBuffer is an ordinary
// buffer and reads behave as before.

#include <type_traits>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/version.hpp>

namespace brisel::http {

// A read of `buffer` on the socket it was made for.
struct DrainingBuffer : boost::asio::mutable_buffer {
  DrainingBuffer(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer);

  const void* reactorData;  // the reactor's state of the socket; null when unknown
};

// A TCP socket whose reads go through DrainingBuffers, for layers that read it themselves (TLS).
class DrainingSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

  DrainingSocket(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}  // NOLINT: a view

  executor_type get_executor() { return socket_.get_executor(); }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    if constexpr (std::is_convertible_v<const MutableBuffers&, boost::asio::mutable_buffer>) {
      return socket_.async_read_some(DrainingBuffer(socket_, buffers), std::forward<Token>(token));
    } else {
      return socket_.async_read_some(buffers, std::forward<Token>(token));
    }
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  boost::asio::ip::tcp::socket& socket_;
};

// Asks the kernel to say, with every read on `socket`, how many bytes it has left; a socket whose
// reads are to spare their failed attempts needs it once, when it connects. The connections a
// listening socket accepts inherit it.
void enableDrainingReads(boost::asio::ip::tcp::socket& socket);
void enableDrainingReads(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace brisel::http

#if BOOST_ASIO_VERSION == 102600 && defined(BOOST_ASIO_HAS_EPOLL) && \
    !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#define BRISEL_DRAINING_READ 1

#include <boost/asio/socket_base.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>

namespace boost::asio::detail {

// The receive operation's socket-facing half, as Asio's own except for what its read reports.
template <>
class reactive_socket_recv_op_base<brisel::http::DrainingBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type /*stream*/,
                               const brisel::http::DrainingBuffer& buffer,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        buffer_(buffer),
        flags_(flags) {}

  static status do_perform(reactor_op* base);

 private:
  socket_type socket_;
  brisel::http::DrainingBuffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail

#endif
