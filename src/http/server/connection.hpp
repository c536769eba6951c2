#pragma once

// One accepted connection: reads requests, runs them through the handler, writes the replies.
// Internal to the server; split over connection.cpp (reading, the handler, watching the client)
// and connection_write.cpp (replies and streams) so the two heavy halves compile in parallel.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/server/exchange.hpp"
#include "http/server/server_state.hpp"

namespace brisel::http {

class ServerConnection final : public ConnectionHandle,
                         public Channel,
                         public std::enable_shared_from_this<ServerConnection> {
 public:
  ServerConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> server);

  static boost::asio::awaitable<void> run(std::shared_ptr<ServerConnection> self);

  void closeIfIdle() override;
  boost::asio::any_io_executor executor() override { return socket_.get_executor(); }
  void watchPeer(std::function<void()> onGone) override;
  boost::asio::awaitable<void> beginStream(const ServerResponse& head, std::string first) override;
  boost::asio::awaitable<void> writeStream(std::string data) override;
  bool streamBroken() const override { return streamBroken_; }

 private:
  using RequestMessage = boost::beast::http::request<boost::beast::http::string_body>;

  // Reading side (connection.cpp).
  boost::asio::awaitable<void> serve();
  boost::asio::awaitable<bool> awaitRequestStart();
  boost::asio::awaitable<bool> exchange(RequestMessage message);
  void armWatch();
  void onWatch(boost::system::error_code ec, std::size_t n);
  boost::asio::awaitable<void> stopWatch();

  // Writing side (connection_write.cpp).
  boost::asio::awaitable<bool> write(ServerResponse response, bool keepAlive, bool headOnly);
  boost::asio::awaitable<void> sendStream(std::string head, std::string data);
  boost::asio::awaitable<bool> endStream();
  boost::asio::awaitable<void> refuse(boost::system::error_code ec);
  boost::asio::awaitable<void> linger();

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<ServerState> server_;
  boost::beast::flat_buffer buffer_;
  std::string peer_;
  unsigned version_ = 11;
  bool idle_ = false;
  bool chunked_ = true;
  bool streamBroken_ = false;

  // Watching: a read kept pending while the handler runs.
  std::function<void()> onGone_;
  bool watchPending_ = false;
  bool watchStopping_ = false;
  bool peerGone_ = false;
  boost::asio::steady_timer watchStopped_;
};

}  // namespace brisel::http
