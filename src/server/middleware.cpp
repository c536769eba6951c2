/*
 * Wraps a request in layers: recovery outermost, then the cross-origin policy, then the access
 * record, with each layer running the rest of the chain through `next`. The order decides what is
 * seen where. A cross-origin preflight is answered before it reaches the access record, and an
 * exception passes straight through the record layer, which then offers nothing, and is reported
 * by recovery. The free functions hold the cross-origin header rules.
 */
#include "server/middleware.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "core/timefmt.hpp"
#include "server/access_log.hpp"
#include "server/texts.hpp"

namespace brisel::server {

namespace {

constexpr std::size_t kErrorBodyShown = 2048;

void reportFailure(std::string_view what) {
  // `what` is an argument and not the format string, so braces in an exception's text print as
  // they stand.
  auto report = fmt::format(texts::kRecoveryReport, formatLogDate(WallClock::now()), what);
  std::fwrite(report.data(), 1, report.size(), stderr);
}

// What went wrong, for the access record: the error event that ended a stream, or the body of a
// reply with an error status (cut to a size the page can show).
std::string failureOf(http::ServerExchange& exchange) {
  if (exchange.streaming()) return exchange.failure();
  const auto& response = exchange.response();
  // A 404 yields its body, a 200 yields an empty text, and a body of 3000 bytes is cut to its
  // first 2048.
  if (response.status < 400) return {};
  return response.body.substr(0, kErrorBodyShown);
}

}  // namespace

boost::asio::awaitable<void> answered() { co_return; }

bool sameOrigin(std::string_view origin, std::string_view host) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) &&
        origin.substr(scheme.size()) == host) {
      return true;
    }
  }
  return false;
}

void answerPreflight(http::ServerResponse& response, std::string_view origin,
                     std::string_view allowedHeaders) {
  auto& headers = response.headers;
  headers.set(texts::kAllowCredentials, texts::kTrue);
  headers.set(texts::kAllowMethods, texts::kAllowedMethods);
  headers.set(texts::kAllowHeaders, allowedHeaders);
  headers.set(texts::kMaxAge, texts::kPreflightMaxAge);
  // `add` rather than `set` from here, so that the three Vary values stand side by side.
  headers.add(texts::kVary, texts::kVaryOrigin);
  headers.add(texts::kVary, texts::kVaryRequestMethod);
  headers.add(texts::kVary, texts::kVaryRequestHeaders);
  headers.set(texts::kAllowOrigin, origin);
  response.status = 204;
}

void allowOrigin(http::Fields& headers, std::string_view origin) {
  headers.set(texts::kAllowCredentials, texts::kTrue);
  headers.set(texts::kExposeHeaders, texts::kExposedHeaders);
  headers.set(texts::kVary, texts::kVaryOrigin);
  headers.set(texts::kAllowOrigin, origin);
}

void installMiddleware(http::Router& router) {
  router.use(recoveryMiddleware);
  router.use(corsMiddleware);
  router.use(accessLogMiddleware);
}

boost::asio::awaitable<void> recoveryMiddleware(http::ServerExchange& exchange, http::Next next) {
  std::string failure;
  try {
    co_await next();
    co_return;
  } catch (const std::exception& e) {
    // Copied, because the text behind `what()` may die with the exception when the handler ends.
    failure = e.what();
  } catch (...) {
    failure = texts::kUnknownFailure;
  }
  reportFailure(failure);
  // A stream already under way keeps its status. Otherwise just status and body change, so
  // cross-origin headers set before the throw remain and the calling page can still read the 500.
  if (!exchange.streaming()) {
    exchange.response().status = 500;
    exchange.response().body.clear();
  }
}

// Does nothing after the rest of the chain, so it is no coroutine: a request passes through at
// the cost of a call.
boost::asio::awaitable<void> corsMiddleware(http::ServerExchange& exchange, http::Next next) {
  const auto& request = exchange.request();
  auto origin = request.headers.get("Origin");
  if (!origin || origin->empty() || sameOrigin(*origin, request.headers.get("Host").value_or(""))) {
    return next();
  }
  if (request.method == "OPTIONS") {
    answerPreflight(exchange.response(), *origin, texts::kAllowedHeaders);
    return answered();
  }
  allowOrigin(exchange.response().headers, *origin);
  return next();
}

boost::asio::awaitable<void> accessLogMiddleware(http::ServerExchange& exchange, http::Next next) {
  if (exchange.request().headers.get(texts::kProbeHeader) == texts::kProbeValue) {
    co_await next();
    co_return;
  }
  // The steady clock measures the duration, so a change of the system time cannot distort it; the
  // record's `time` is the wall clock at the end of the request.
  auto start = std::chrono::steady_clock::now();
  std::string path = exchange.request().path;
  std::string rawQuery = exchange.request().rawQuery;
  co_await next();
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  if (!rawQuery.empty()) {
    path += '?';
    path += rawQuery;
  }
  accessLogQueue().offer(AccessLog{
      .time = formatClock(WallClock::now()),
      .method = exchange.request().method,
      .path = std::move(path),
      .status = exchange.response().status,
      .duration = formatDuration(elapsed),
      .client_ip = exchange.clientIP(),
      .error = failureOf(exchange),
  });
}

}  // namespace brisel::server
