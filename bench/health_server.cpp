// The API server alone on a given port (0: any), for load generators: prints
// "listening on <port>" and serves until SIGINT or SIGTERM. Access records are drained as the
// desktop's forwarder would, so their cost is part of what is measured.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "config/app_config.hpp"
#include "server/access_log.hpp"
#include "server/server.hpp"

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::thread([] {
    for (;;) brisel::server::accessLogQueue().pop();
  }).detach();

  auto server = brisel::server::Server::New(std::make_shared<brisel::config::AppConfig>(), nullptr,
                                            nullptr, port);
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
