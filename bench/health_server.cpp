// The API server alone on a given port (0: any), for load generators: prints
// "listening on <port>" and serves until SIGINT or SIGTERM. Access records are drained as the
// desktop's forwarder would, so their cost is part of what is measured. A second argument "key"
// requires an access key, so the access-control chain is part of it too.

#include <cstdlib>
#include <memory>
#include <string_view>

#include "config/app_config.hpp"
#include "serve_until_stopped.hpp"

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  sigset_t stop = bench::blockStopSignals();
  // /health renders no template.
  bench::Host host{brisel::prompts::TemplateSet{}};
  auto config = std::make_shared<brisel::config::AppConfig>();
  if (argc > 2 && std::string_view(argv[2]) == "key") {
    config->service.api_key_required = true;
    config->service.access_key = "bench-access-key";
  }
  auto server = brisel::server::Server::New(config, nullptr, nullptr, port, host.deps());
  return bench::serveUntilStopped(server, stop);
}
