#pragma once

// What the API service takes from the process. `main` makes each part once and hands it on; every
// part outlives every server and every request.

#include <chrono>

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
  const prompts::TemplateSet& templates;  // the loaded prompt tree
  EventsLogger& logger;                   // the application log the page shows
  // A streamed reply without an event for this long sends a keep-alive comment.
  std::chrono::milliseconds streamKeepAlive = std::chrono::seconds(15);
};

}  // namespace brisel::server
