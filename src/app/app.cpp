#include "app/app.hpp"

#include <fmt/format.h>

#include "app/access_forwarder.hpp"
#include "app/network_probe.hpp"
#include "app/provider_tests.hpp"
#include "app/texts.hpp"
#include "server/server.hpp"

namespace brisel::app {

namespace {

bool inPortRange(std::int64_t value) { return value >= 1 && value <= 65535; }

// Retries outside their range are refused rather than clamped: the editor offers only 0 to 3.
Status retriesInRange(const std::vector<config::ProviderConfig>& providers) {
  for (const auto& provider : providers) {
    if (provider.retries < 0 || provider.retries > config::kMaxRetries) {
      return fail(fmt::format(texts::kRetriesOutOfRange, provider.name, config::kMaxRetries));
    }
  }
  return {};
}

}  // namespace

App::App(const server::Dependencies& deps)
    : deps(deps), tests(std::make_shared<ProviderTests>()), templates(deps.templates) {}

App::~App() {
  tests->cancelAll();
  std::shared_ptr<server::Server> current;
  {
    std::unique_lock lock(serverMu);
    if (isRunning) current = server;
  }
  if (current) {
    // The process is ending: close the listener and idle connections, wait for nobody.
    auto ended = Context::withCancel(Context::background());
    ended->cancel();
    (void)current->Shutdown(ended);
  }
  std::vector<std::thread> finishing;
  {
    std::lock_guard lock(tasksMu);
    finishing.swap(tasks);
  }
  for (auto& task : finishing) task.join();
  if (events) {
    deps.logger.setSink({});
    stopAccessLogForwarder();
  }
}

void App::startup(ContextPtr windowCtx, EventSink sink) {
  ctx = std::move(windowCtx);
  events = std::move(sink);
  deps.logger.setSink(events);
  auto loaded = config::Load();
  {
    std::unique_lock lock(serverMu);
    config = std::move(loaded);
    if (config.server_port > 0) port = config.server_port;
  }
  deps.logger.Info(texts::kStarted);
  startAccessLogForwarder(events);
}

std::vector<llm::ProviderTypeInfo> App::GetProviderTypes() const { return llm::GetProviderTypes(); }

config::AppConfig App::GetConfig() const {
  std::shared_lock lock(serverMu);
  return config;
}

Status App::SaveProviders(std::optional<std::vector<config::ProviderConfig>> providers) {
  if (providers) {
    if (auto checked = retriesInRange(*providers); !checked) return checked;
  }
  deps.logger.Infof(texts::kSavingProviders, providers ? providers->size() : 0);
  if (providers) {
    const auto& defaults = llm::DefaultBaseURLs();
    for (auto& provider : *providers) {
      if (!provider.base_url.empty()) continue;
      if (auto url = defaults.find(provider.type); url != defaults.end()) {
        provider.base_url = url->second;
      }
    }
  }
  std::unique_lock lock(serverMu);
  if (providers) keepKeyErrors(*providers);
  config.providers = std::move(providers);
  if (auto saved = config::Save(config); !saved) {
    deps.logger.Errorf(texts::kSaveConfigFailed, saved.error());
    return saved;
  }
  deps.logger.Info(texts::kConfigSaved);
  return {};
}

// A provider whose stored key could not be opened keeps that mark while its key stays empty (the
// stored value is written back as it was); the page sends records without it.
void App::keepKeyErrors(std::vector<config::ProviderConfig>& providers) const {
  if (!config.providers) return;
  for (auto& provider : providers) {
    if (!provider.api_key.empty()) continue;
    const auto* before = config.GetProviderByID(provider.id);
    provider.key_error = before && before->key_error;
  }
}

std::int64_t App::GetPort() const {
  std::shared_lock lock(serverMu);
  return port;
}

// A running service keeps listening where it started; the new port counts from the next start,
// while the status already reports it (the page locks the field while the service runs).
Status App::SavePort(std::int64_t value) {
  if (!inPortRange(value)) return fail(std::string(texts::kPortOutOfRange));
  std::unique_lock lock(serverMu);
  config.server_port = value;
  port = value;
  if (auto saved = config::Save(config); !saved) {
    deps.logger.Errorf(texts::kSavePortFailed, saved.error());
    return saved;
  }
  deps.logger.Infof(texts::kPortSaved, value);
  return {};
}

PortStatus App::CheckPort(std::int64_t value) const {
  if (!inPortRange(value)) return {false, std::string(texts::kPortInvalid)};
  {
    std::shared_lock lock(serverMu);
    if (isRunning && value == port) return {false, std::string(texts::kPortUsedByService)};
  }
  if (!canListen(static_cast<int>(value))) return {false, std::string(texts::kPortTaken)};
  return {true, std::string(texts::kPortFree)};
}

config::ServiceSettings App::GetSettings() const {
  std::shared_lock lock(serverMu);
  return config.service;
}

Status App::SaveSettings(config::ServiceSettings settings) {
  if (auto valid = config::validate(settings); !valid) return valid;
  std::unique_lock lock(serverMu);
  config.service = std::move(settings);
  if (auto saved = config::Save(config); !saved) {
    deps.logger.Errorf(texts::kSaveSettingsFailed, saved.error());
    return saved;
  }
  deps.logger.Info(texts::kSettingsSaved);
  return {};
}

}  // namespace brisel::app
