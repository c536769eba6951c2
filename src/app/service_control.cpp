// Start, stop and status of the API service.

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/network_probe.hpp"
#include "app/texts.hpp"
#include "http/client/client.hpp"
#include "llm/chat_model.hpp"
#include "server/server.hpp"

namespace brisel::app {

namespace {

constexpr auto kModelLimit = std::chrono::seconds(600);

}  // namespace

Status App::StartService() {
  std::unique_lock lock(serverMu);
  if (isRunning) return fail(std::string(texts::kAlreadyRunning));

  const auto* chosen = config.GetDefaultProvider();
  if (!chosen) {
    deps.logger.Error(texts::kNoEnabledProviderLog);
    return fail(std::string(texts::kNoEnabledProvider));
  }
  const config::ProviderConfig provider = *chosen;
  deps.logger.Infof(texts::kUsingProvider, provider.name, provider.model, provider.ocr_model);

  if (auto built = buildModels(provider); !built) return built;
  if (config.service.fallback_enabled) addFallbackModels(*chosen);

  // Overrides are read again at every start; the server keeps this set for as long as it runs.
  server::Dependencies serving = deps;
  serving.templates = reloadTemplates();
  auto built = server::Server::New(std::make_shared<const config::AppConfig>(servedConfig()),
                                   chatModel, ocrModel, static_cast<int>(port), serving);
  // The listener opens before the answer, so a port that cannot be bound is the start's error
  // and a status read right after the answer finds the service reachable.
  if (auto listening = built->Listen(); !listening) {
    auto error = bindError(listening.error());
    deps.logger.Error(error);
    return fail(std::move(error));
  }
  server = std::move(built);
  isRunning = true;
  servesLocalOnly = config.service.localOnly();
  deps.logger.Infof(texts::kServiceStarted, port);

  std::lock_guard tasksLock(tasksMu);
  tasks.emplace_back([this, started = server] { serve(started); });
  return {};
}

void App::admitPanel(std::vector<std::string> origins) {
  std::unique_lock lock(serverMu);
  panelOrigins = std::move(origins);
}

// Called with serverMu held. Without a list every origin is admitted already.
config::AppConfig App::servedConfig() const {
  auto served = config;
  auto& listed = served.service.allowed_origins;
  if (listed.empty()) return served;
  for (const auto& origin : panelOrigins) {
    if (std::ranges::find(listed, origin) == listed.end()) listed.push_back(origin);
  }
  return served;
}

// Called with serverMu held for writing.
std::string App::bindError(const Error& cause) const {
  if (listenFailure(static_cast<int>(port)) == EADDRINUSE) {
    return fmt::format(texts::kStartPortTaken, port);
  }
  return fmt::format(texts::kStartFailed, cause.message());
}

// Called with serverMu held for writing.
Status App::buildModels(const config::ProviderConfig& provider) {
  auto limited = Context::withTimeout(ctx, kModelLimit);
  deps.logger.Info(texts::kCreatingMainModel);
  auto main = llm::CreateChatModel(deps.client, limited, provider);
  if (!main) {
    auto error = Error::wrap(texts::kMainModelFailed, main.error());
    deps.logger.Error(error.message());
    limited->cancel();
    return fail(error);
  }
  chatModel = *main;
  deps.logger.Info(texts::kMainModelCreated);

  if (!provider.ocr_model.empty() && provider.ocr_model != provider.model) {
    deps.logger.Infof(texts::kCreatingOCRModel, provider.ocr_model);
    auto ocrProvider = provider;
    ocrProvider.model = provider.ocr_model;
    auto ocr = llm::CreateChatModel(deps.client, limited, ocrProvider);
    if (!ocr) {
      auto error = Error::wrap(texts::kOCRModelFailed, ocr.error());
      deps.logger.Error(error.message());
      limited->cancel();
      return fail(error);
    }
    ocrModel = *ocr;
    deps.logger.Info(texts::kOCRModelCreated);
  } else {
    ocrModel = chatModel;
    deps.logger.Info(texts::kOCRUsesMainModel);
  }
  limited->cancel();
  return {};
}

// Called with serverMu held for writing, after buildModels. A provider whose model cannot be
// built (no key) is left out.
void App::addFallbackModels(const config::ProviderConfig& chosen) {
  std::vector<llm::Alternate> chat;
  std::vector<llm::Alternate> ocr;
  std::string names;
  for (const auto* next : config.GetFallbackProviders(chosen)) {
    auto model = llm::CreateChatModel(deps.client, ctx, *next);
    if (!model) {
      deps.logger.Infof(texts::kFallbackSkipped, next->name, model.error());
      continue;
    }
    auto ocrProvider = *next;
    if (!next->ocr_model.empty()) ocrProvider.model = next->ocr_model;
    auto ocrAlternate = llm::CreateChatModel(deps.client, ctx, ocrProvider);
    chat.push_back({*model, next->name, next->type});
    ocr.push_back({ocrAlternate ? *ocrAlternate : *model, next->name, next->type});
    names += names.empty() ? next->name : ", " + next->name;
  }
  if (chat.empty()) return;
  chatModel = chatModel->withAlternates(std::move(chat));
  ocrModel = ocrModel->withAlternates(std::move(ocr));
  deps.logger.Infof(texts::kFallbackProviders, names);
}

void App::serve(std::shared_ptr<server::Server> served) {
  auto ended = served->Run();
  if (!ended && !ended.error().is(ErrorKind::server_closed)) {
    deps.logger.Errorf(texts::kServiceFailed, ended.error());
  }
  std::unique_lock lock(serverMu);
  // A newer start owns the flag now.
  if (server == served) isRunning = false;
}

Status App::StopService(std::chrono::seconds grace) {
  std::unique_lock lock(serverMu);
  if (!isRunning || !server) return {};
  deps.logger.Info(texts::kStopping);
  if (auto stopped = server->Shutdown(ctx, grace); !stopped) {
    // The listener is closed all the same; the background task clears the flag.
    deps.logger.Errorf(texts::kStopFailed, stopped.error());
    return stopped;
  }
  isRunning = false;
  server.reset();
  // The providers' connections would otherwise stay open, idle, until their time runs out.
  deps.client.closeIdle();
  deps.logger.Info(texts::kStopped);
  return {};
}

ServiceStatus App::GetServiceStatus() const {
  std::shared_lock lock(serverMu);
  ServiceStatus status;
  status.running = isRunning;
  status.port = port;
  if (!isRunning) return status;
  status.url = fmt::format(texts::kLocalURL, port);
  const std::string health(texts::kHealthPath);
  status.local_accessible = checkHTTPReachable(deps.engine, deps.client, ctx, status.url + health);
  // A service on 127.0.0.1 only has no LAN address to show or probe.
  if (servesLocalOnly) return status;
  auto lanAddress = getLocalIPv4();
  status.lan_url = fmt::format(texts::kLanURL, lanAddress, port);
  status.lan_accessible = checkHTTPReachable(deps.engine, deps.client, ctx, status.lan_url + health);
  return status;
}

}  // namespace brisel::app
