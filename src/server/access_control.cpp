/*
 * Decides which requests reach the API, in two middleware steps built on the same host and origin
 * tests. crossOrigin runs first, answers preflights itself and adds CORS headers for permitted
 * origins; guard runs later and refuses a foreign Host, an unlisted origin or a missing key. The
 * settings are copied at construction and stay fixed, while the port is atomic and can be set
 * afterwards.
 */
#include "server/access_control.hpp"

#include <algorithm>
#include <cctype>

#include <boost/json/object.hpp>
#include <openssl/crypto.h>

#include "http/server/reply.hpp"
#include "server/middleware.hpp"
#include "server/texts.hpp"

namespace brisel::server {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Ranges of different length compare unequal. The casts matter because std::tolower is undefined
  // for negative char values.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The key a request presents: "Authorization: Bearer <key>" or "X-API-Key: <key>".
std::optional<std::string_view> presentedKey(const http::ServerRequest& request) {
  // A Bearer value takes precedence over the API key header, even if it is the wrong key. Another
  // scheme, or the prefix with nothing after it, falls through to that header.
  if (auto authorization = request.headers.get(texts::kAuthorization)) {
    if (authorization->size() > texts::kBearerPrefix.size() &&
        equalsIgnoringCase(authorization->substr(0, texts::kBearerPrefix.size()),
                           texts::kBearerPrefix)) {
      return authorization->substr(texts::kBearerPrefix.size());
    }
  }
  return request.headers.get(texts::kApiKeyHeader);
}

// Method and path are compared exactly, so HEAD on the same path still needs the key.
bool exemptFromKey(const http::ServerRequest& request) {
  return request.method == "OPTIONS" || (request.method == "GET" && request.path == "/health");
}

void refuse(http::ServerResponse& response, int status, std::string_view error) {
  http::replyJSON(response, status, boost::json::object{{"error", error}});
}

}  // namespace

AccessControl::AccessControl(const config::ServiceSettings& settings, std::uint16_t port)
    : localOnly_(settings.localOnly()), port_(port), origins_(settings.allowed_origins) {
  // key_ stays unset when no key is required. A required but empty key is still set, and then
  // guard refuses every request that is not exempt.
  if (settings.api_key_required) key_ = settings.access_key;
}

// The port must be the service's; "localhost" in any letter case, as host names go.
bool AccessControl::hostAllowed(const http::ServerRequest& request) const {
  if (!localOnly_) return true;
  const auto host = request.headers.get("Host").value_or("");
  // Splits at the last colon because an IPv6 host contains colons of its own. A Host without a
  // port is refused.
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const auto name = host.substr(0, colon);
  if (name != texts::kLoopbackIPv4 && name != texts::kLoopbackIPv6 &&
      !equalsIgnoringCase(name, texts::kLocalhostName)) {
    return false;
  }
  const auto port = host.substr(colon + 1);
  std::uint32_t value = 0;
  for (char c : port) {
    // Testing value before the multiplication keeps it at 655359 or less, so a long digit string
    // cannot wrap around to the right port. A result such as 65536 fails the comparison below.
    if (c < '0' || c > '9' || value > 65535) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return !port.empty() && value == port_.load(std::memory_order_relaxed);
}

bool AccessControl::originListed(std::string_view origin) const {
  // An empty list permits any origin. Otherwise the whole string must match, including letter
  // case, so a trailing slash makes a different origin.
  return origins_.empty() || std::ranges::find(origins_, origin) != origins_.end();
}

// Compared in constant time for a presented key of the key's length; the length itself is no
// secret (the page makes every key 43 characters long). An empty key matches nothing.
bool AccessControl::keyPresented(const http::ServerRequest& request) const {
  const auto presented = presentedKey(request);
  // Dereferences key_, so callers must first check that it is set. Equal sizes also keep
  // CRYPTO_memcmp within both buffers.
  if (!presented || key_->empty() || presented->size() != key_->size()) return false;
  return CRYPTO_memcmp(presented->data(), key_->data(), key_->size()) == 0;
}

// Neither step does anything after the rest of the chain, so neither is a coroutine: a request
// that passes costs no coroutine frame of theirs.
boost::asio::awaitable<void> AccessControl::crossOrigin(http::ServerExchange& exchange,
                                                        http::Next next) const {
  const auto& request = exchange.request();
  const auto origin = request.headers.get("Origin");
  if (!origin || origin->empty() || !hostAllowed(request)) return next();
  const bool listed = originListed(*origin);
  // Being same-origin is not enough when a list is set: an origin missing from it is handled as
  // unlisted even if it matches the Host.
  if (listed && sameOrigin(*origin, request.headers.get("Host").value_or(""))) return next();
  auto& response = exchange.response();
  // Preflights end here and never reach guard; browsers send them without the key.
  if (request.method == "OPTIONS") {
    if (!listed) {
      response.status = 403;
      return answered();
    }
    answerPreflight(response, *origin, texts::kAllowedHeadersWithKey);
    // The origin is known to be permitted here, so a non-empty list means that the list names it.
    if (!origins_.empty() &&
        request.headers.get(texts::kRequestPrivateNetwork) == std::optional(texts::kTrue)) {
      response.headers.set(texts::kAllowPrivateNetwork, texts::kTrue);
    }
    return answered();
  }
  // The headers are set before next() because this step does not regain control afterwards. An
  // unlisted origin passes without them and gets its 403 from guard.
  if (listed) allowOrigin(response.headers, *origin);
  return next();
}

boost::asio::awaitable<void> AccessControl::guard(http::ServerExchange& exchange,
                                                  http::Next next) const {
  const auto& request = exchange.request();
  auto& response = exchange.response();
  if (!hostAllowed(request)) {
    refuse(response, 421, texts::kForeignHost);
    return answered();
  }
  const auto origin = request.headers.get("Origin");
  if (origin && !origin->empty() && !originListed(*origin)) {
    refuse(response, 403, texts::kOriginRefused);
    return answered();
  }
  // The test of key_ comes first because keyPresented relies on it.
  if (key_ && !exemptFromKey(request) && !keyPresented(request)) {
    response.headers.set(texts::kWwwAuthenticate, texts::kBearerChallenge);
    refuse(response, 401, texts::kUnauthorized);
    return answered();
  }
  return next();
}

// The lambdas hold shared ownership, so the AccessControl lives as long as the installed steps.
// Since guard follows accessLogMiddleware, its refusals pass through that step, whereas preflights
// answered by crossOrigin do not.
void installMiddleware(http::Router& router, std::shared_ptr<const AccessControl> access) {
  if (access->open()) {
    installMiddleware(router);
    return;
  }
  router.use(recoveryMiddleware);
  router.use([access](http::ServerExchange& exchange, http::Next next) {
    return access->crossOrigin(exchange, next);
  });
  router.use(accessLogMiddleware);
  router.use([access](http::ServerExchange& exchange, http::Next next) {
    return access->guard(exchange, next);
  });
}

}  // namespace brisel::server
