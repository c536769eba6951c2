#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/server/router.hpp"

// The API server's middleware chain, in the order it is installed.
namespace brisel::server {

// Installs the three below on `router`, in this order.
void installMiddleware(http::Router& router);

// A throw escaping the rest of the chain: a report on standard error and 500 with an empty body.
boost::asio::awaitable<void> recoveryMiddleware(http::ServerExchange& exchange, http::Next next);

// The cross-origin policy: every origin accepted with credentials; a cross-origin OPTIONS request
// is a preflight answered here with 204.
boost::asio::awaitable<void> corsMiddleware(http::ServerExchange& exchange, http::Next next);

// Pieces of the cross-origin policy, shared with the access control's chain.
// What a middleware that answers the request itself returns instead of calling `next`.
boost::asio::awaitable<void> answered();
// Whether `origin` is the page's own, served through `host` (the Host header).
bool sameOrigin(std::string_view origin, std::string_view host);
// A preflight's answer for `origin`: 204 with the allowed methods and `allowedHeaders`.
void answerPreflight(http::ServerResponse& response, std::string_view origin,
                     std::string_view allowedHeaders);
// The headers that let `origin` read the answer of a cross-origin request.
void allowOrigin(http::Fields& headers, std::string_view origin);

// Offers one AccessLog record per request that comes back through it to the access-log queue.
boost::asio::awaitable<void> accessLogMiddleware(http::ServerExchange& exchange, http::Next next);

}  // namespace brisel::server
