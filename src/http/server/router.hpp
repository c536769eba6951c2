#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/server/exchange.hpp"

namespace brisel::http {

using Handler = std::function<boost::asio::awaitable<void>(ServerExchange&)>;

class Router;

// The rest of the chain after the current middleware: further middleware, then the route's
// handler (or the not-found reply).
class Next {
 public:
  boost::asio::awaitable<void> operator()() const;

 private:
  friend class Router;
  Next(const Router& router, const Handler& last, std::size_t index, ServerExchange& exchange)
      : router_(&router), last_(&last), index_(index), exchange_(&exchange) {}
  const Router* router_;
  const Handler* last_;
  std::size_t index_;
  ServerExchange* exchange_;
};

// A middleware runs code around the rest of the chain; not calling `next` ends the request there.
using Middleware = std::function<boost::asio::awaitable<void>(ServerExchange&, Next next)>;

// Routes by method and path. A pattern segment ":name" matches one non-empty path segment and is
// available as request().param("name"). Every request, matched or not, runs the whole middleware
// chain in the order it was added; an unmatched one ends in "404 page not found".
class Router {
 public:
  // Registers routes under a path prefix.
  class Group {
   public:
    Group group(std::string_view prefix) const;
    void GET(std::string_view path, Handler handler) const;
    void POST(std::string_view path, Handler handler) const;
    void handle(std::string_view method, std::string_view path, Handler handler) const;

   private:
    friend class Router;
    Group(Router& router, std::string prefix) : router_(&router), prefix_(std::move(prefix)) {}
    Router* router_;
    std::string prefix_;
  };

  Router();

  void use(Middleware middleware);
  Group root() { return Group(*this, ""); }
  void GET(std::string_view path, Handler handler) { root().GET(path, std::move(handler)); }
  void POST(std::string_view path, Handler handler) { root().POST(path, std::move(handler)); }

  // Runs one exchange through the chain. Safe from many connections at once once routes are in.
  boost::asio::awaitable<void> dispatch(ServerExchange& exchange) const;

 private:
  friend class Next;
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // ":name" for a parameter
    Handler handler;
  };
  void add(std::string_view method, std::string_view path, Handler handler);
  const Route* match(ServerRequest& request) const;

  std::vector<Middleware> middleware_;
  std::vector<Route> routes_;
  Handler notFound_;
};

}  // namespace brisel::http
