#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "config/app_config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "server/dependencies.hpp"

namespace brisel::llm {
class ChatModel;
}
namespace brisel::prompts {
class TemplateSet;
}
namespace brisel::http {
class Client;
class HttpServer;
class Router;
}  // namespace brisel::http

namespace brisel::server {

class AccessControl;

// One run of the local API service on "0.0.0.0:<port>" ("127.0.0.1:<port>" when the service
// settings say "local"): the middleware chain (recovery, cross-origin policy, access records,
// and the access control the settings ask for), /health, /ping and the /api/llm group, whose
// image downloads go through a client of their own that keeps to the addresses the settings
// allow. Built stopped; never restarted (each start builds a new one). Runs on `deps.engine`.
class Server {
 public:
  // Builds the router, the services of the configuration's default provider and the HTTP server
  // object; nothing listens yet.
  static std::shared_ptr<Server> New(std::shared_ptr<const config::AppConfig> config,
                                     std::shared_ptr<llm::ChatModel> chatModel,
                                     std::shared_ptr<llm::ChatModel> ocrModel, int port,
                                     const Dependencies& deps);
  ~Server();

  // Serves until Shutdown; then returns Error::serverClosed(). A port that cannot be bound
  // fails at once with the bind error. Blocks: run it on a thread of its own.
  Status Run();
  // Stops accepting, closes idle connections and waits for requests in progress, for at most
  // `limit` (less if `ctx` ends first); then the time-out error. Before Run it succeeds at once
  // and the later Run opens no listener.
  static constexpr std::chrono::seconds kShutdownLimit{5};
  Status Shutdown(const ContextPtr& ctx, std::chrono::seconds limit = kShutdownLimit);

  // Opens the listener without blocking (tests and benchmarks start on port 0 this way).
  Status Listen();
  std::uint16_t LocalPort() const;

  Server(std::shared_ptr<const config::AppConfig> config, std::shared_ptr<llm::ChatModel> chatModel,
         std::shared_ptr<llm::ChatModel> ocrModel, int port, const Dependencies& deps);

 private:
  void setupRoutes(const Dependencies& deps);

  // First, so it goes last: the services of the routes render from it.
  std::shared_ptr<const prompts::TemplateSet> templates;
  std::shared_ptr<http::Router> engine;
  std::shared_ptr<AccessControl> access;
  std::shared_ptr<http::Client> images;
  std::unique_ptr<http::HttpServer> server;
  std::shared_ptr<llm::ChatModel> chatModel;
  std::shared_ptr<llm::ChatModel> ocrModel;
  std::shared_ptr<const config::AppConfig> config;
  int port;
};

}  // namespace brisel::server
