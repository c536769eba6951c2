/*
 * Assembles the API service and controls its life. The constructor builds the access control, the
 * middleware chain, the image client and the HTTP server, then registers the routes; no port is
 * opened until `Listen`, which `Run` calls before it serves. Requests reach the routes through the
 * router's dispatch. Router, image client and templates are shared with the request handler, so
 * they can outlive the Server object.
 */
#include "server/server.hpp"

#include <chrono>

#include <boost/json/object.hpp>

#include "core/engine.hpp"
#include "core/json.hpp"
#include "http/client/client.hpp"
#include "llm/provider_types.hpp"
#include "server/handlers/llm_routes.hpp"
#include "http/server/server.hpp"
#include "http/server/reply.hpp"
#include "server/access_control.hpp"
#include "server/middleware.hpp"
#include "services/image_hosts.hpp"
#include "server/texts.hpp"

namespace brisel::server {

namespace {

// The two constant replies are encoded once.
boost::asio::awaitable<void> health(http::ServerExchange& exchange) {
  // Built by the first request; the language makes that initialisation thread-safe, and the
  // constant text is only read afterwards.
  static const std::string body = jsonEncode(boost::json::object{{"status", "ok"}});
  http::replyEncodedJSON(exchange.response(), 200, body);
  co_return;
}

boost::asio::awaitable<void> ping(http::ServerExchange& exchange) {
  static const std::string body = jsonEncode(boost::json::object{{"message", "pong"}});
  http::replyEncodedJSON(exchange.response(), 200, body);
  co_return;
}

}  // namespace

std::shared_ptr<Server> Server::New(std::shared_ptr<const config::AppConfig> config,
                                    std::shared_ptr<llm::ChatModel> chatModel,
                                    std::shared_ptr<llm::ChatModel> ocrModel, int port,
                                    const Dependencies& deps) {
  return std::make_shared<Server>(std::move(config), std::move(chatModel), std::move(ocrModel),
                                  port, deps);
}

Server::Server(std::shared_ptr<const config::AppConfig> config,
               std::shared_ptr<llm::ChatModel> chatModel,
               std::shared_ptr<llm::ChatModel> ocrModel, int port, const Dependencies& deps)
    : templates(deps.templates),
      engine(std::make_shared<http::Router>()),
      chatModel(std::move(chatModel)),
      ocrModel(std::move(ocrModel)),
      config(config ? std::move(config) : std::make_shared<const config::AppConfig>()),
      port(port) {
  // Taken from the member, since the parameter of the same name has been moved from. A null
  // configuration was replaced by a default one above, so this dereference and the one in
  // `setupRoutes` hold.
  const auto& settings = this->config->service;
  access = std::make_shared<AccessControl>(settings, static_cast<std::uint16_t>(port));
  installMiddleware(*engine, access);
  http::ClientOptions imageOptions;
  imageOptions.peerAllowed = services::imageHostFilter(settings.allow_private_image_hosts);
  images = std::make_shared<http::Client>(deps.engine, imageOptions);
  // The connections hold the router (and through its routes the services, their image client
  // and the templates they render) for as long as they run, so requests still in progress after
  // a shutdown finish safely.
  auto router = engine;
  auto host = settings.localOnly() ? texts::kLocalListenHost : texts::kListenHost;
  server = std::make_unique<http::HttpServer>(
      deps.engine.get_executor(), std::string(host), port,
      [router, keep = images, templates = deps.templates](http::ServerExchange& exchange) {
        // The handler captures shared pointers and not `this`, so a request still running never
        // reaches back into a destroyed Server.
        return router->dispatch(exchange);
      });
  // Last, because the routes are given `*images` and the router, which must exist by now.
  setupRoutes(deps);
}

// Defined here, where HttpServer is a complete type; the header only declares it, and the
// `unique_ptr` member needs the full type to delete it.
Server::~Server() = default;

void Server::setupRoutes(const Dependencies& deps) {
  engine->GET("/health", health);
  engine->GET("/ping", ping);
  // The model choice is made once, at construction, so other settings take a new Server.
  const auto choice = llm::chooseModel(*config);
  auto group = engine->root().group("/api").group("/llm");
  handlers::registerLLMRoutes(group, chatModel, ocrModel, choice, deps, *images);
}

// Listens first, so the Host check knows the port before the first request.
Status Server::Run() {
  if (auto listening = Listen(); !listening) return listening;
  return server->Run();
}

Status Server::Shutdown(const ContextPtr& ctx, std::chrono::seconds limit) {
  auto limited = Context::withTimeout(ctx, limit);
  auto outcome = server->Shutdown(limited);
  // The outcome is already stored, so ending the derived context cannot change what is returned.
  limited->cancel();
  return outcome;
}

Status Server::Listen() {
  auto listening = server->Listen();
  // With port 0 the system picks the port, so the number given to the access control at
  // construction is replaced by the real one. After a failed listen the old number stays.
  if (listening) access->setPort(server->LocalPort());
  return listening;
}

std::uint16_t Server::LocalPort() const { return server->LocalPort(); }

}  // namespace brisel::server
