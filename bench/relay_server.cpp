// The API server relaying solves to an OpenAI-compatible upstream, for bench/relay_bench.sh:
// prints "listening on <port>" and serves until SIGINT or SIGTERM. The prompt tree is loaded and
// access records are drained as the desktop program does, so their cost is part of the figures.
//
//   relay_server <upstream base URL, e.g. http://127.0.0.1:9000/v1>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "config/app_config.hpp"
#include "llm/chat_model.hpp"
#include "prompts/registry.hpp"
#include "server/access_log.hpp"
#include "server/server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: relay_server <upstream base URL>\n");
    return 2;
  }
  brisel::prompts::loadTemplates();

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::thread([] {
    for (;;) brisel::server::accessLogQueue().pop();
  }).detach();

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
  auto model = brisel::llm::NewOpenAIModel(provider.base_url, provider.api_key, provider.model);

  auto server = brisel::server::Server::New(config, model, model, 0);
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
