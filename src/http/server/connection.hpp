#pragma once

// One accepted connection: reads requests, runs them through the handler, writes the replies.
// Internal to the server; split over connection.cpp (reading, the handler), connection_write.cpp
// (replies and streams) and client_gone.cpp (watching the client while work runs) so the heavy
// parts compile in parallel.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/server/exchange.hpp"
#include "http/server/server_state.hpp"

namespace brisel::http {

class ServerConnection final : public ConnectionHandle,
                               public Channel,
                               public std::enable_shared_from_this<ServerConnection> {
 public:
  // `peer`: the client's address, as accepting the connection gave it.
  ServerConnection(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                   std::shared_ptr<ServerState> server);

  static boost::asio::awaitable<void> run(std::shared_ptr<ServerConnection> self);

  void closeIfIdle() override;
  boost::asio::any_io_executor executor() override { return socket_.get_executor(); }
  boost::asio::awaitable<void> cancelIfClientGoes(boost::asio::awaitable<void> work) override;
  boost::asio::awaitable<void> beginStream(const ServerResponse& head, std::string first) override;
  boost::asio::awaitable<void> writeStream(std::string data) override;
  boost::asio::awaitable<void> endStream(std::string last) override;
  bool streamBroken() const override { return streamBroken_; }
  void keepStreamAlive(std::chrono::milliseconds interval, std::string_view comment) override;

 private:
  using RequestMessage = boost::beast::http::request<boost::beast::http::string_body>;

  // Reading side (connection.cpp).
  boost::asio::awaitable<void> serve();
  boost::asio::awaitable<boost::system::error_code> readHead(
      boost::beast::http::basic_parser<true>& parser);
  boost::system::error_code parseBufferedBody(boost::beast::http::basic_parser<true>& parser);
  boost::asio::awaitable<bool> exchange(RequestMessage& message);

  // Watching (client_gone.cpp).
  struct ClientWatch;

  // Writing side (connection_write.cpp).
  boost::asio::awaitable<bool> write(ServerResponse response, bool keepAlive, bool headOnly);
  boost::asio::awaitable<void> sendStream(std::string head, std::string data, bool ends = false);
  void flushHead();
  boost::asio::awaitable<bool> finishStream();
  boost::asio::awaitable<void> refuse(boost::system::error_code ec);
  boost::asio::awaitable<void> refuseHead(int status);
  boost::asio::awaitable<void> linger();

  // Keep-alive comments of a stream (keep_alive.cpp).
  void armKeepAlive(std::chrono::steady_clock::time_point at);
  void keepAliveDue();
  void sendKeepAlive();
  void stopKeepAlive();

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<ServerState> server_;
  boost::beast::flat_buffer buffer_;
  std::string peer_;
  unsigned version_ = 11;
  bool idle_ = false;
  bool chunked_ = true;
  bool streamBroken_ = false;
  bool streamEnded_ = false;  // the handler gave the stream's last piece; it writes no more
  bool peerGone_ = false;  // a watch saw the client close or reset the connection
  // A stream's head not yet written (or what a short write left of it); goes before its bytes.
  std::string pendingHead_;
  std::string lastPiece_;  // leaves with the stream's end, once the handler is done

  // A stream's keep-alive: off while the interval is zero. The timer is re-armed when it fires,
  // from the time of the last write, so writes themselves only note that time.
  boost::asio::steady_timer keepAliveTimer_;
  std::chrono::milliseconds keepAliveInterval_{0};
  std::chrono::steady_clock::time_point lastWrite_{};
  std::string keepAliveBytes_;       // the comment, framed as a chunk when the reply is chunked
  std::string_view unsentKeepAlive_;  // what a short write left of it; goes before the next bytes
  unsigned keepAliveRound_ = 0;       // a wait armed in an earlier round does nothing
  bool writing_ = false;              // a write of the stream waits for room in the socket
};

}  // namespace brisel::http
