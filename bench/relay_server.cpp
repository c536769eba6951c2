// The API server relaying solves to an OpenAI-compatible upstream, for bench/relay_bench.sh:
// prints "listening on <port>" and serves until SIGINT or SIGTERM. The prompt tree is loaded and
// access records are drained as the desktop program does, so their cost is part of the figures.
//
//   relay_server <upstream base URL, e.g. http://127.0.0.1:9000/v1>

#include <cstdio>
#include <memory>

#include "config/app_config.hpp"
#include "core/embedded.hpp"
#include "llm/chat_model.hpp"
#include "serve_until_stopped.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: relay_server <upstream base URL>\n");
    return 2;
  }
  sigset_t stop = bench::blockStopSignals();
  bench::Host host{brisel::prompts::TemplateSet::load(brisel::embedded::resources())};

  brisel::config::ProviderConfig provider;
  provider.id = "bench";
  provider.type = "openai";
  provider.api_key = "key";
  provider.base_url = argv[1];
  provider.model = "bench-model";
  provider.enabled = true;
  provider.is_default = true;
  provider.thinking_mode = "disabled";
  auto config = std::make_shared<brisel::config::AppConfig>();
  config->providers = std::vector<brisel::config::ProviderConfig>{provider};
  auto model = brisel::llm::NewOpenAIModel(host.client, provider.base_url, provider.api_key,
                                           provider.model);

  auto server = brisel::server::Server::New(config, model, model, 0, host.deps());
  return bench::serveUntilStopped(server, stop);
}
