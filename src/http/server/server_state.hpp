#pragma once

// Shared between the listener and its connections; not for users of HttpServer.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "http/server/server.hpp"

namespace brisel::http {

// What the listener knows of one connection.
class ConnectionHandle {
 public:
  virtual ~ConnectionHandle() = default;
  // Closes the connection if it waits for a new request; runs on the connection's executor.
  virtual void closeIfIdle() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
};

struct ServerState {
  ServerState(boost::asio::any_io_executor executor, std::string host, int port, Handler handler,
              ServerLimits limits);

  const boost::asio::any_io_executor executor;
  const std::string host;
  const int port;
  const Handler handler;
  const ServerLimits limits;
  boost::asio::strand<boost::asio::any_io_executor> acceptStrand;

  std::atomic<bool> closing = false;
  std::mutex mu;
  std::condition_variable changed;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;  // guarded by mu until accepting
  bool listening = false;                                  // the accept loop runs
  std::uint16_t localPort = 0;
  std::unordered_map<ConnectionHandle*, std::weak_ptr<ConnectionHandle>> connections;

  void addConnection(const std::shared_ptr<ConnectionHandle>& connection);
  void removeConnection(ConnectionHandle* connection);
};

// Serves one accepted connection, from the client at `peer`, on its own coroutine (connection.cpp).
void startConnection(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                     std::shared_ptr<ServerState> server);

}  // namespace brisel::http
