#pragma once

// What the API service takes from the process. `main` makes each part once and hands it on; every
// part outlives every server and every request. The templates are shared: each start of the
// service takes the set current then, and its server keeps that set for as long as it runs.

#include <chrono>
#include <memory>

namespace brisel {
class Engine;
class EventsLogger;
}  // namespace brisel
namespace brisel::http {
class Client;
}
namespace brisel::prompts {
class TemplateSet;
}

namespace brisel::server {

struct Dependencies {
  Engine& engine;                         // runs the servers, their requests and model calls
  http::Client& client;                   // model calls, image downloads and probes
  std::shared_ptr<const prompts::TemplateSet> templates;  // the loaded prompt tree, never null
  EventsLogger& logger;                   // the application log the page shows
  // A streamed reply without an event for this long sends a keep-alive comment.
  std::chrono::milliseconds streamKeepAlive = std::chrono::seconds(15);
};

}  // namespace brisel::server
