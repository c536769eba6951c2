/*
 * Checks route matching, middleware, target splitting and query lookup without a network
 * connection. The routing tests go through route(), which wraps a request, a response and a stub
 * channel in an exchange and runs dispatch to its end on a private io_context. Handlers made by
 * named() write their name and the captured parameters into the body, so the returned string shows
 * both which route ran and what it captured. The target and query tests call their functions
 * directly.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/server/router.hpp"

namespace brisel::http {
namespace {

// A connection that never carries a stream: routing needs none.
class NoChannel : public Channel {
 public:
  // The work must be awaited here, not dropped: an awaitable does nothing until someone awaits it,
  // so the handler inside would never run.
  boost::asio::awaitable<void> cancelIfClientGoes(boost::asio::awaitable<void> work) override {
    co_await std::move(work);
  }
  // The bare co_return makes this a coroutine that finishes as soon as it is awaited and discards
  // its arguments.
  boost::asio::awaitable<void> beginStream(const ServerResponse&, std::string) override {
    co_return;
  }
  boost::asio::awaitable<void> writeStream(std::string) override { co_return; }
  boost::asio::awaitable<void> endStream(std::string) override { co_return; }
  bool streamBroken() const override { return true; }
  void keepStreamAlive(std::chrono::milliseconds, std::string_view) override {}
};

// The name is captured by value because the parameter is gone once this returns. Captures live in
// the lambda object, not in the coroutine's frame, so the Handler has to outlive every run of it.
Handler named(std::string name) {
  return [name](ServerExchange& exchange) -> boost::asio::awaitable<void> {
    std::string body = name;
    for (const auto& [key, value] : exchange.request().params) body += " " + key + "=" + value;
    exchange.response().body = body;
    co_return;
  };
}

// Runs one request through the router and returns "<status> <body>".
std::string route(const Router& router, std::string method, std::string path) {
  // The exchange is built on these locals, so they must stay alive until io.run() returns.
  ServerRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  ServerResponse response;
  NoChannel channel;
  ServerExchange exchange(request, response, channel);
  boost::asio::io_context io;
  // This only queues the coroutine; nothing runs before io.run(). Waiting on the future first
  // would block forever, as no other thread drives this loop.
  auto done = boost::asio::co_spawn(io, router.dispatch(exchange), boost::asio::use_future);
  io.run();
  // Rethrows whatever dispatch threw, so an exception fails the test instead of passing as a
  // reply.
  done.get();
  return std::to_string(response.status) + " " + response.body;
}

// A route must match the method and the whole path: a wrong method gives 404 as well, and a
// trailing or doubled slash is not forgiven.
TEST(Router, MatchesMethodPathAndParameters) {
  Router router;
  router.GET("/health", named("health"));
  router.GET("/", named("root"));
  // Group prefixes add up, so "/run/:item" below becomes "/api/llm/run/:item".
  auto llm = router.root().group("/api").group("/llm");
  llm.POST("/run/:item", named("run"));
  llm.POST("/run/:item/stream", named("stream"));
  llm.GET("/ocr_type_list", named("ocr"));

  struct Case {
    std::string method;
    std::string path;
    std::string want;
  };
  // In "404 404 page not found" the first number is the status and the rest is the body. A
  // parameter takes exactly one non-empty segment: "/run/x/stream" gives item=x, while "/run/",
  // "/run/a/b" and "/run//stream" match nothing.
  const std::vector<Case> cases = {
      {"GET", "/health", "200 health"},
      {"GET", "/", "200 root"},
      {"POST", "/health", "404 404 page not found"},
      {"GET", "/health/", "404 404 page not found"},
      {"GET", "/healthz", "404 404 page not found"},
      {"POST", "/api/llm/run/topic_answer", "200 run item=topic_answer"},
      {"POST", "/api/llm/run/topic answer", "200 run item=topic answer"},
      {"POST", "/api/llm/run/x/stream", "200 stream item=x"},
      {"GET", "/api/llm/run/x", "404 404 page not found"},
      {"POST", "/api/llm/run/", "404 404 page not found"},
      {"POST", "/api/llm/run", "404 404 page not found"},
      {"POST", "/api/llm/run/a/b", "404 404 page not found"},
      {"POST", "/api/llm/run//stream", "404 404 page not found"},
      {"GET", "/api/llm/ocr_type_list", "200 ocr"},
      {"GET", "/api//llm/ocr_type_list", "404 404 page not found"},
      {"GET", "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s", "404 404 page not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route(router, c.method, c.path), c.want) << c.method << " " << c.path;
  }
}

TEST(Router, MiddlewareRunsInOrderAndMayEndTheChain) {
  Router router;
  router.use([](ServerExchange& exchange, Next next) -> boost::asio::awaitable<void> {
    exchange.response().headers.add("Trace", "outer");
    // Runs the rest of the chain; the line after it executes on the way back, also when a later
    // middleware stopped early.
    co_await next();
    exchange.response().headers.add("Trace", "outer-after");
  });
  router.use([](ServerExchange& exchange, Next next) -> boost::asio::awaitable<void> {
    exchange.response().headers.add("Trace", "inner");
    if (exchange.request().path == "/blocked") {
      exchange.response().status = 403;
      // Returning without next() ends the chain, so the body stays empty and the result is "403 "
      // with nothing behind the space. No route exists for "/blocked", so the 403 also shows that
      // middleware runs ahead of the not-found reply.
      co_return;
    }
    co_await next();
  });
  router.GET("/open", named("open"));

  EXPECT_EQ(route(router, "GET", "/open"), "200 open");
  EXPECT_EQ(route(router, "GET", "/blocked"), "403 ");
  EXPECT_EQ(route(router, "GET", "/missing"), "404 404 page not found");
}

TEST(SplitTarget, DecodesThePathAndKeepsTheRawQuery) {
  struct Case {
    std::string target;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // Only the first "?" splits, so "?x=?" leaves the query "x=?". A plus sign stays a plus in the
  // path, an absolute URL loses its scheme and host, and a broken escape such as "%zz" or "%2"
  // refuses the target.
  const std::vector<Case> cases = {
      {"/health", {{"/health", ""}}},
      {"/health?", {{"/health", ""}}},
      {"/a%20b?q=a%20b&x", {{"/a b", "q=a%20b&x"}}},
      {"/a+b", {{"/a+b", ""}}},
      {"/%E6%95%B0?x=?", {{"/数", "x=?"}}},
      {"http://host:8080/ping?x=1", {{"/ping", "x=1"}}},
      {"http://host", {{"/", ""}}},
      {"/bad%zz", std::nullopt},
      {"/bad%2", std::nullopt},
      {"nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = splitTarget(c.target);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.target;
    if (got) {
      EXPECT_EQ(got->path, c.want->first) << c.target;
      EXPECT_EQ(got->rawQuery, c.want->second) << c.target;
    }
  }
}

// Unlike in a path, a plus here decodes to a space. A key without a value, an undecodable value
// and a missing key all give "", so a caller cannot tell them apart.
TEST(ServerRequest, QueryTakesTheFirstDecodedValue) {
  ServerRequest request;
  request.rawQuery = "discipline=%E6%95%B0%E5%AD%A6&a=1&a=2&b&c=x+y&bad=%zz";
  EXPECT_EQ(request.query("discipline"), "数学");
  EXPECT_EQ(request.query("a"), "1");
  EXPECT_EQ(request.query("b"), "");
  EXPECT_EQ(request.query("c"), "x y");
  EXPECT_EQ(request.query("bad"), "");
  EXPECT_EQ(request.query("missing"), "");
}

}  // namespace
}  // namespace brisel::http
