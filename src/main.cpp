// Process entry: the parts every other one uses (the prompt templates, the application logger,
// the network engine, the HTTP client), the controller, the control bridge, then the window or,
// without a display, headless mode.

#include <cstdio>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/options.hpp"
#include "app/stop_signals.hpp"
#include "app/texts.hpp"
#include "window/window.hpp"
#include "core/context.hpp"
#include "core/embedded.hpp"
#include "core/engine.hpp"
#include "http/client/client.hpp"
#include "logger/events_logger.hpp"
#include "prompts/template_set.hpp"
#include "server/dependencies.hpp"

namespace {

using namespace brisel;

int failWith(const Error& error) {
  fmt::print(stderr, app::texts::kFailure, error.message());
  return 1;
}

// Headless: the page is opened in a browser at the printed address; runs until a stop signal.
void runHeadless(const app::Bridge& bridge, int stopFd) {
  fmt::print(stdout, app::texts::kPanelLine, bridge.url());
  std::fflush(stdout);
  app::waitForStopSignal(stopFd);
}

// Runs the window, or headless mode when there is none to show; the process's exit status.
int runShell(const app::Options& options, const app::Bridge& bridge, int stopFd) {
  if (!options.headless) {
    auto shown = window::runWindow(bridge.url(), stopFd);
    if (!shown) return failWith(shown.error());
    if (*shown == window::WindowEnd::closed) return 0;
    fmt::print(stderr, app::texts::kNoDisplay);
  }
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

  // The parts the controller, the servers and the services share. The engine comes after the
  // templates and the logger, so its threads are joined before those go: requests that a shutdown
  // does not wait for may still use them.
  const auto templates = prompts::TemplateSet::load(embedded::resources());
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

  int status = runShell(*options, **bridge, stopFd);
  // Ends provider tests and probes in progress; the running service goes with the process.
  hostCtx->cancel();
  bridge->reset();
  return status;
}
