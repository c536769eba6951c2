#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace brisel {
class Engine;
}
namespace boost::asio::ip {
class address;
}

namespace brisel::http {

struct Header {
  std::string name;
  std::string value;
};

// The first value of a header, by name without regard to case; empty when absent.
std::string_view findHeader(const std::vector<Header>& headers, std::string_view name);
// Adds `extra` to `headers`; each extra header replaces those of the same name (without regard to
// case) that `headers` held.
void replaceHeaders(std::vector<Header>& headers, const std::vector<Header>& extra);

struct ClientRequest {
  std::string method = "GET";
  std::string url{};  // absolute http or https URL
  std::vector<Header> headers{};  // Host, Content-Length and (unless given) User-Agent are added
  std::string body{};
};

inline constexpr std::size_t kDefaultMaxBody = 64u << 20;

// Limits of one exchange.
struct ExchangeOptions {
  // From the start to the last body byte (a stream: until it is closed). Zero: none.
  std::chrono::milliseconds timeLimit{0};
  // For resolving, connecting and the TLS handshake of a new connection. Zero: the client's.
  std::chrono::milliseconds connectLimit{0};
  // Redirects (301, 302, 303, 307, 308 with a Location) followed at most; one more fails. Zero:
  // a redirect is the answer.
  int maxRedirects = 0;
  // Body bytes delivered at most. Beyond it the body is cut without error (cutBody) or the
  // exchange fails.
  std::size_t maxBody = kDefaultMaxBody;
  bool cutBody = false;
};

struct ClientResponse {
  int status = 0;
  std::vector<Header> headers;
  std::string body;

  std::string_view header(std::string_view name) const { return findHeader(headers, name); }
};

struct ClientExchange;

// A response whose body is read piece by piece. Closing (or destroying) it releases the
// connection: back to the pool when the body was read to its end, else closed at once.
class ResponseStream {
 public:
  ResponseStream();
  explicit ResponseStream(std::shared_ptr<ClientExchange> exchange);
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  int status() const;
  const std::vector<Header>& headers() const;
  std::string_view header(std::string_view name) const { return findHeader(headers(), name); }
  // Lets the header fields go, for a reader that has taken what it needs of them and may read a
  // long body (a stream): headers() is empty from then on.
  void releaseHeaders();

  // The next piece of the body, valid until the next read or close; an empty piece at its end.
  // One reader at a time.
  boost::asio::awaitable<Result<std::string_view>> read();
  // The rest of the body, within the exchange's cap.
  boost::asio::awaitable<Result<std::string>> readAll();
  // Reads what is left of a body the caller no longer needs (at most `grace` and 64 KiB) so the
  // connection can be kept; true when the body ended. On false the connection is closed.
  boost::asio::awaitable<bool> finish(std::chrono::milliseconds grace);
  // May be called from any thread, but not while a read is pending.
  void close();

 private:
  std::shared_ptr<ClientExchange> exchange_;
};

// Whether a new connection may go to this resolved address.
using PeerFilter = bool (*)(const boost::asio::ip::address&);

struct ClientOptions {
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  // Idle keep-alive connections kept per scheme, host and port; zero disables reuse. As many as a
  // burst of concurrent streams to one provider used, so the next burst connects anew for none.
  std::size_t maxIdlePerHost = 1024;
  // Idle connections kept in all; beyond it the one idle longest is closed.
  std::size_t maxIdle = 1024;
  // An idle connection is closed after this long, and at once when its peer closes it.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(90)};
  // A PEM file of certificates trusted besides the system store (tests).
  std::string extraCaFile{};
  // Decides every address a host name resolves to, for every connection of every hop of a
  // redirect; refused addresses are never connected to. None: any address.
  PeerFilter peerAllowed = nullptr;
};

struct ClientState;

// HTTP/1.1 client over TCP or TLS (system CA store, SNI, host-name verification) with a
// keep-alive pool per scheme, host and port. Runs on `engine`, which must outlive it; safe for
// concurrent use. An exchange ends with an error as soon as its context ends, closing its
// connection at once, and as soon as the coroutine awaiting it is cancelled (Asio cancellation,
// as a request's work is when its client goes away): the step pending then ends and no later
// step starts.
class Client {
 public:
  explicit Client(Engine& engine, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  boost::asio::awaitable<Result<ClientResponse>> fetch(ContextPtr ctx, ClientRequest request,
                                                       ExchangeOptions options = {});
  // Answers once the response head arrived; the body is left to the caller. The request is
  // only read, and only until the answer.
  boost::asio::awaitable<Result<ResponseStream>> open(ContextPtr ctx, const ClientRequest& request,
                                                      ExchangeOptions options = {});

  // Closes every idle pooled connection (when a service that used them stops). Exchanges in
  // progress go on; their connections return to the pool as usual.
  void closeIdle();

 private:
  std::shared_ptr<ClientState> state_;
};

}  // namespace brisel::http
