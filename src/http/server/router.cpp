/*
 * Sends a request through the middleware and then to one handler. Registration stores each pattern
 * cut into segments; dispatch has match cut the request path the same way, pick a route and fill
 * in the params before the first middleware runs. Next then walks the chain by index, holding
 * pointers into the router, so routes and middleware must be in place before dispatch and stay
 * unchanged while a request runs.
 */
#include "http/server/router.hpp"

#include <array>

#include "http/server/reply.hpp"
#include "http/server/texts.hpp"

namespace brisel::http {

namespace {

// "/api/llm/run/:item" -> {"api", "llm", "run", ":item"}; "/" -> {}.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return segments;
  // A trailing slash yields a last empty segment: "/a/" gives {"a", ""}, which differs from "/a".
  // match has to cut paths alike.
  while (true) {
    auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// One slash joins the parts: "/api" or "/api/" with "run" or "/run" gives "/api/run". An empty
// path still adds the slash, so "/api" and "" give "/api/".
std::string joinPath(std::string_view prefix, std::string_view path) {
  std::string joined(prefix);
  if (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (!path.starts_with('/')) joined += '/';
  joined += path;
  return joined;
}

boost::asio::awaitable<void> replyNotFound(ServerExchange& exchange) {
  replyText(exchange.response(), 404, server_texts::kNotFound);
  co_return;
}

}  // namespace

// Not a coroutine itself: it calls the next link and hands back that link's awaitable, so a
// temporary Next, as in dispatch, may be gone before the awaitable runs.
boost::asio::awaitable<void> Next::operator()() const {
  const auto& chain = router_->middleware_;
  if (index_ < chain.size())
    return chain[index_](*exchange_, Next(*router_, *last_, index_ + 1, *exchange_));
  return (*last_)(*exchange_);
}

Router::Group Router::Group::group(std::string_view prefix) const {
  return Group(*router_, joinPath(prefix_, prefix));
}

void Router::Group::GET(std::string_view path, Handler handler) const {
  handle("GET", path, std::move(handler));
}

void Router::Group::POST(std::string_view path, Handler handler) const {
  handle("POST", path, std::move(handler));
}

void Router::Group::handle(std::string_view method, std::string_view path, Handler handler) const {
  router_->add(method, joinPath(prefix_, path), std::move(handler));
}

Router::Router() : notFound_(replyNotFound) {}

void Router::use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

void Router::add(std::string_view method, std::string_view path, Handler handler) {
  routes_.push_back({std::string(method), splitPath(path), std::move(handler)});
}

// The first registered match wins: "/a/:x" added before "/a/b" also takes "/a/b". The params are
// touched only once a route has matched.
const Router::Route* Router::match(ServerRequest& request) const {
  // Every route has at most a handful of segments; a longer path cannot match any.
  constexpr std::size_t kMaxSegments = 16;
  // These views point into request.path, so nothing is copied until the params are filled.
  std::array<std::string_view, kMaxSegments> segments;
  std::size_t count = 0;
  std::string_view rest = request.path;
  if (!rest.starts_with('/')) return nullptr;
  rest.remove_prefix(1);
  while (!rest.empty()) {
    if (count == kMaxSegments) return nullptr;
    auto slash = rest.find('/');
    segments[count++] = rest.substr(0, slash);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    // Without this the loop would end here and "/a/" would count one segment, like "/a".
    if (rest.empty()) {
      if (count == kMaxSegments) return nullptr;
      segments[count++] = {};  // trailing slash
    }
  }
  for (const auto& route : routes_) {
    if (route.method != request.method || route.segments.size() != count) continue;
    bool matched = true;
    for (std::size_t i = 0; i < count && matched; ++i) {
      const auto& want = route.segments[i];
      matched = want.starts_with(':') ? !segments[i].empty() : segments[i] == want;
    }
    if (!matched) continue;
    request.params.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& want = route.segments[i];
      if (want.starts_with(':')) request.params.emplace_back(want.substr(1), segments[i]);
    }
    return &route;
  }
  return nullptr;
}

boost::asio::awaitable<void> Router::dispatch(ServerExchange& exchange) const {
  const Route* route = match(exchange.request());
  const Handler& last = route ? route->handler : notFound_;
  return Next(*this, last, 0, exchange)();
}

}  // namespace brisel::http
