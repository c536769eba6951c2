#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/service_settings.hpp"
#include "http/server/router.hpp"

namespace brisel::server {

// Who may use the API during one run of the service, from its settings: the Host a request
// names when the service listens on 127.0.0.1 only (against DNS rebinding), the web origins
// that may call it, and the access key. With the default settings it is open and the service
// runs the chain it always had, paying nothing for it.
class AccessControl {
 public:
  AccessControl(const config::ServiceSettings& settings, std::uint16_t port);

  // Nothing to check: any Host, any origin, no key.
  bool open() const { return !localOnly_ && origins_.empty() && !key_; }
  // The port the Host must name; set once the listener is bound (port 0 picks one).
  void setPort(std::uint16_t port) { port_.store(port, std::memory_order_relaxed); }

  // Before the access records: the cross-origin policy with the list of origins. A listed (or,
  // with no list, any) origin gets the usual answers, plus Private-Network permission on a
  // preflight that asks when a list names it; an unlisted one's preflight gets 403 and its other
  // requests no CORS headers. Requests with a foreign Host go on, for the guard to refuse.
  boost::asio::awaitable<void> crossOrigin(http::ServerExchange& exchange, http::Next next) const;
  // After the access records, in this order: 421 for a foreign Host (127.0.0.1 only), 403 for an
  // unlisted origin, 401 without the key (but never for OPTIONS or GET /health).
  boost::asio::awaitable<void> guard(http::ServerExchange& exchange, http::Next next) const;

 private:
  bool hostAllowed(const http::ServerRequest& request) const;
  bool originListed(std::string_view origin) const;
  bool keyPresented(const http::ServerRequest& request) const;

  bool localOnly_;
  std::atomic<std::uint16_t> port_;
  std::vector<std::string> origins_;
  std::optional<std::string> key_;
};

// Installs the API's middleware for `access`: installMiddleware's chain when it is open, else
// recovery, crossOrigin, access records, guard.
void installMiddleware(http::Router& router, std::shared_ptr<const AccessControl> access);

}  // namespace brisel::server
