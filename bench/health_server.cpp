// The API server alone on a given port (0: any), for load generators: prints
// "listening on <port>" and serves until SIGINT or SIGTERM. Access records are drained as the
// desktop's forwarder would, so their cost is part of what is measured.

#include <cstdlib>
#include <memory>

#include "config/app_config.hpp"
#include "serve_until_stopped.hpp"

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  sigset_t stop = bench::blockStopSignals();
  // /health renders no template.
  bench::Host host{brisel::prompts::TemplateSet{}};
  auto server = brisel::server::Server::New(std::make_shared<brisel::config::AppConfig>(), nullptr,
                                            nullptr, port, host.deps());
  return bench::serveUntilStopped(server, stop);
}
