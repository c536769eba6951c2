// Process entry: the parts every other one uses (the prompt templates, the application logger,
// the network engine, the HTTP client), the controller, the control bridge, then the window or,
// without a display, headless mode; or, with --serve, the API service at once and headless mode.

#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/options.hpp"
#include "app/prompt_files.hpp"
#include "app/stop_signals.hpp"
#include "app/texts.hpp"
#include "app/window_process.hpp"
#include "config/app_config.hpp"
#include "config/instance_lock.hpp"
#include "core/context.hpp"
#include "core/engine.hpp"
#include "core/memory.hpp"
#include "http/client/client.hpp"
#include "logger/events_logger.hpp"
#include "server/dependencies.hpp"

namespace {

using namespace brisel;

// The exit status when another process holds the configuration folder.
constexpr int kInstanceExists = 3;

int failWith(const Error& error) {
  fmt::print(stderr, app::texts::kFailure, error.message());
  return 1;
}

// The configuration folder's lock, held until the process ends; or the exit status when it
// cannot be had.
std::variant<config::InstanceLock, int> lockConfigFolder(const app::Options& options) {
  if (options.configDir) config::useConfigDir(*options.configDir);
  auto taken = config::InstanceLock::take(config::getConfigDir());
  if (!taken) return failWith(taken.error());
  if (auto* held = std::get_if<config::InstanceLock::Held>(&*taken)) {
    fmt::print(stderr, app::texts::kInstanceRunning, held->pid);
    return kInstanceExists;
  }
  return std::move(std::get<config::InstanceLock>(*taken));
}

// Headless: the page is opened in a browser at the printed address; runs until a stop signal.
void runHeadless(const app::Bridge& bridge, int stopFd) {
  fmt::print(stdout, app::texts::kPanelLine, bridge.url());
  std::fflush(stdout);
  app::waitForStopSignal(stopFd);
}

// Runs the window, or headless mode when there is none to show; the process's exit status.
int runShell(const app::Bridge& bridge, int stopFd) {
  auto shown = app::showWindow(bridge.url(), stopFd);
  if (!shown) {
    fmt::print(stderr, app::texts::kNoWindow, shown.error().message());
  } else if (*shown == app::WindowEnd::noDisplay) {
    fmt::print(stderr, app::texts::kNoDisplay);
  } else {
    return *shown == app::WindowEnd::closed ? 0 : 1;
  }
  runHeadless(bridge, stopFd);
  return 0;
}

// Service mode: the API service with the saved configuration from the start, headless; at a stop
// signal running requests get this long to finish.
constexpr auto kServeStopGrace = std::chrono::seconds(10);

int runService(app::App& controller, const app::Bridge& bridge, int stopFd) {
  if (auto started = controller.StartService(); !started) return failWith(started.error());
  runHeadless(bridge, stopFd);
  // Ending the process is what was asked for, so a stream cut at the limit is no failure.
  (void)controller.StopService(kServeStopGrace);
  return 0;
}

int runMode(const app::Options& options, app::App& controller, const app::Bridge& bridge,
            int stopFd) {
  if (options.serve) return runService(controller, bridge, stopFd);
  if (!options.headless) return runShell(bridge, stopFd);
  runHeadless(bridge, stopFd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = app::parseOptions(std::span<const char* const>(argv + 1, argc - 1));
  if (!options) {
    fmt::print(stderr, "{}\n{}", options.error().message(), app::texts::kUsage);
    return 2;
  }
  // Before anything reads the configuration.
  auto folder = lockConfigFolder(*options);
  if (auto* status = std::get_if<int>(&folder)) return *status;

  returnLargeBlocksWhenFreed();

  // The parts the controller, the servers and the services share. The engine comes after the
  // templates and the logger, so its threads are joined before those go: requests that a shutdown
  // does not wait for may still use them.
  const auto templates = app::loadPromptTemplates(app::PromptFolder::current());
  EventsLogger logger;
  int stopFd = app::installStopSignals();
  if (stopFd < 0) return failWith(Error(std::string(app::texts::kNoStopSignals)));
  Engine engine(static_cast<std::size_t>(options->engineThreads));
  // Never destroyed: calls that a shutdown does not wait for use it until the engine stops, and
  // its idle connections cannot be closed once the engine has gone.
  static auto* const client = new http::Client(engine);
  const server::Dependencies deps{engine, *client, templates, logger};

  app::App controller(deps);
  auto bridge = app::Bridge::Start(engine, controller, options->controlPort);
  if (!bridge) return failWith(bridge.error());
  auto hostCtx = Context::withCancel(Context::background());
  controller.startup(hostCtx, (*bridge)->eventSink());

  int status = runMode(*options, controller, **bridge, stopFd);
  // Ends provider tests and probes in progress; the running service goes with the process.
  hostCtx->cancel();
  bridge->reset();
  return status;
}
