#pragma once

// What the benchmark servers share: stop signals kept for sigwait, access records drained as the
// desktop's forwarder would, the parts `main` wires for the API service, "listening on <port>"
// once bound, and a clean shutdown.

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "core/engine.hpp"
#include "http/client/client.hpp"
#include "logger/events_logger.hpp"
#include "prompts/template_set.hpp"
#include "server/access_log.hpp"
#include "server/dependencies.hpp"
#include "server/server.hpp"

namespace bench {

// Call first, before any thread starts, so only serveUntilStopped receives SIGINT and SIGTERM.
// Also starts the thread that drains the access records.
inline sigset_t blockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([] {
    for (;;) brisel::server::accessLogQueue().pop();
  }).detach();
  return stop;
}

// The templates, the application logger, the engine and the HTTP client, as `main` makes them.
// Make it after blockStopSignals, so the engine's threads never take a stop signal.
struct Host {
  explicit Host(brisel::prompts::TemplateSet loaded)
      : templates(std::make_shared<const brisel::prompts::TemplateSet>(std::move(loaded))) {}

  brisel::server::Dependencies deps() { return {engine, client, templates, logger}; }

  std::shared_ptr<const brisel::prompts::TemplateSet> templates;
  brisel::EventsLogger logger;
  brisel::Engine engine;
  brisel::http::Client client{engine};
};

// The process's exit status.
inline int serveUntilStopped(const std::shared_ptr<brisel::server::Server>& server,
                             const sigset_t& stop) {
  if (auto listening = server->Listen(); !listening) {
    std::fprintf(stderr, "%s\n", listening.error().message().c_str());
    return 1;
  }
  std::printf("listening on %u\n", server->LocalPort());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  auto stopped = server->Shutdown(brisel::Context::background());
  return stopped ? 0 : 1;
}

}  // namespace bench
