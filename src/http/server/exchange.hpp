#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "http/server/message.hpp"

namespace brisel::http {

// The connection's side of one exchange; the server's connection implements it.
class Channel {
 public:
  virtual ~Channel() = default;
  // Runs `work`, cancelled when the client goes away first (client_gone.cpp).
  virtual boost::asio::awaitable<void> cancelIfClientGoes(boost::asio::awaitable<void> work) = 0;
  // Sends the status line and header fields of a streamed reply, and with them its first piece
  // when `first` is not empty; without one, the head leaves when the handler first waits, or with
  // the stream's first bytes if they come before that. `head` is read before this returns.
  virtual boost::asio::awaitable<void> beginStream(const ServerResponse& head,
                                                   std::string first) = 0;
  // Sends one piece of a streamed reply at once; nothing for an empty piece, once a write has
  // failed or once the stream has ended.
  virtual boost::asio::awaitable<void> writeStream(std::string data) = 0;
  // Takes the last piece of a streamed reply, to send with the reply's end once the handler is
  // done; later writes do nothing.
  virtual boost::asio::awaitable<void> endStream(std::string last) = 0;
  // Whether a write of the stream failed.
  virtual bool streamBroken() const = 0;
  // Once the stream's head is out: sends `comment` whenever `interval` passed without a write,
  // until the exchange ends.
  virtual void keepStreamAlive(std::chrono::milliseconds interval, std::string_view comment) = 0;
};

// One request and its reply as they pass through the middleware chain and the handler.
class ServerExchange {
 public:
  ServerExchange(ServerRequest& request, ServerResponse& response, Channel& channel);
  ServerExchange(const ServerExchange&) = delete;
  ServerExchange& operator=(const ServerExchange&) = delete;

  ServerRequest& request() { return request_; }
  const ServerRequest& request() const { return request_; }
  ServerResponse& response() { return response_; }

  // Runs `work`, the part of the handler worth ending early (a model call, a download, a stream),
  // while the connection is watched. When the client goes away first, `work` is cancelled through
  // its Asio cancellation slot and still awaited to its end; see client_gone.cpp. Handlers that
  // never call it, such as /health, pay nothing for watching.
  boost::asio::awaitable<void> cancelIfClientGoes(boost::asio::awaitable<void> work);

  // The client's address: the first entry of X-Forwarded-For, else X-Real-IP, else the TCP peer
  // (every proxy is trusted; a header that holds anything but IP addresses is skipped).
  std::string clientIP() const;

  // Streamed replies: each writeStream sends its bytes at once, the first one together with
  // response().status and response().headers (cleared once sent); beginStream sends those alone,
  // for a stream whose first bytes may be long in coming, as soon as the handler first waits, so
  // that what the handler sets going before that (a provider's request) is not held up by it. A
  // failed write marks the stream broken and later writes do nothing, so handlers may ignore write
  // failures.
  boost::asio::awaitable<void> beginStream();
  boost::asio::awaitable<void> writeStream(std::string data);
  // The stream's last bytes: they leave with the end of the reply, in one write, once the handler
  // (and the middleware around it) is done. Later writes do nothing.
  boost::asio::awaitable<void> endStream(std::string last);
  bool streaming() const { return streaming_; }
  // After beginStream: a stream whose events may be long in coming sends `comment` (bytes the
  // client ignores, such as an event-stream comment line) after every `interval` without a write,
  // so that the client and the proxies between can tell a slow source from a dead connection.
  // Costs one timer per stream, none per write.
  void keepStreamAlive(std::chrono::milliseconds interval, std::string_view comment);
  bool streamBroken() const { return streaming_ && channel_.streamBroken(); }
  // A streamed reply that ends with an error event notes its text here, for the access record.
  void noteFailure(std::string text) { failure_ = std::move(text); }
  const std::string& failure() const { return failure_; }

 private:
  ServerRequest& request_;
  ServerResponse& response_;
  Channel& channel_;
  bool streaming_ = false;
  std::string failure_;
};

}  // namespace brisel::http
