#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/records.hpp"
#include "config/app_config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "llm/provider_types.hpp"
#include "logger/events_logger.hpp"
#include "server/dependencies.hpp"

namespace brisel::llm {
class ChatModel;
}
namespace brisel::server {
class Server;
}
namespace brisel::services {
struct SolveRequest;
}

namespace brisel::app {

class ProviderTests;

// The controller behind the control panel: holds the configuration, answers the page's bound
// methods and owns the running API service. Bound methods are plain blocking code meant for the
// bridge's worker threads, never for the network engine's (TestProvider and ListModels, which
// wait on the network, excepted); calls may overlap. Logs to `deps.logger`, calls models on
// `deps.engine` through `deps.client`, and hands all of them to the servers it starts.
class App {
 public:
  explicit App(const server::Dependencies& deps);
  // Ends a running service without waiting for requests in progress and waits for its task.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Run once before any bound method: connects the application logger and the access-record
  // forwarder to `events`, loads the configuration and takes the port from it.
  void startup(ContextPtr ctx, EventSink events);
  // The control panel's own origins: a service started with a list of allowed web origins also
  // admits these, so the panel's console works whatever the user lists. Never stored.
  void admitPanel(std::vector<std::string> origins);

  std::vector<llm::ProviderTypeInfo> GetProviderTypes() const;
  config::AppConfig GetConfig() const;
  // Absent (null) is stored as absent and written as null.
  Status SaveProviders(std::optional<std::vector<config::ProviderConfig>> providers);
  std::int64_t GetPort() const;
  Status SavePort(std::int64_t value);
  PortStatus CheckPort(std::int64_t value) const;
  config::ServiceSettings GetSettings() const;
  // Refuses settings that do not validate; stored ones count from the next start of the service.
  Status SaveSettings(config::ServiceSettings settings);
  // Runs on the network engine; ends after 600 s, when the host ends, or at CancelTest (then
  // with the error "已取消").
  boost::asio::awaitable<TestResult> TestProvider(config::ProviderConfig provider) const;
  // Ends every provider test in progress.
  void CancelTest();
  // The provider's model ids, sorted, asked within 15 s; uses the given record as it is.
  boost::asio::awaitable<Result<std::vector<std::string>>> ListModels(
      config::ProviderConfig provider) const;
  // Holds the read lock across both reachability probes (up to 2 s each).
  ServiceStatus GetServiceStatus() const;
  // Success means the service listens; a port that cannot be bound is the error.
  Status StartService();
  // Stops accepting and lets requests in progress, streams among them, finish for up to `grace`;
  // then the time-out error, and those still running end with the process.
  Status StopService(std::chrono::seconds grace = std::chrono::seconds(5));

  // Prompt templates (prompt_workbench.cpp). Names are those of the built-in tree; any other is
  // refused with "未知的提示词模板: <name>". A saved or reset override counts at once for the
  // preview and from the next start for the service.
  std::vector<PromptEntry> ListPrompts() const;
  Result<PromptTexts> ReadPrompt(const std::string& name) const;
  // Refuses text that does not compile with the overrides in place ("第 12 行: …"); writes it
  // with CR LF line ends.
  Status SavePrompt(const std::string& name, std::string_view text);
  Status ResetPrompt(const std::string& name);
  // The messages a run of `item` would send for `request`, with the overrides in place.
  Result<PromptPreview> PreviewPrompts(const std::string& item, services::SolveRequest request) const;

 private:
  // The template set the preview uses and the next start takes.
  std::shared_ptr<const prompts::TemplateSet> currentTemplates() const;
  // Reads the overrides folder again and makes that set current.
  std::shared_ptr<const prompts::TemplateSet> reloadTemplates();

  // The background task of a start: serves until the server ends.
  void serve(std::shared_ptr<server::Server> served);
  Status buildModels(const config::ProviderConfig& provider);
  // Called with serverMu held for writing.
  void keepKeyErrors(std::vector<config::ProviderConfig>& providers) const;
  // The configuration a start serves: the stored one, with the panel's origins admitted.
  config::AppConfig servedConfig() const;
  // The start's error text for a listener that could not be opened on `port`.
  std::string bindError(const Error& cause) const;
  // A call the chosen provider could not answer goes to the next enabled provider
  // (config::AppConfig::GetFallbackProviders).
  void addFallbackModels(const config::ProviderConfig& chosen);

  const server::Dependencies deps;
  ContextPtr ctx = Context::background();
  EventSink events;

  mutable std::shared_mutex serverMu;
  // Guarded by serverMu.
  config::AppConfig config;
  std::shared_ptr<server::Server> server;
  bool isRunning = false;
  bool servesLocalOnly = false;  // the running service listens on 127.0.0.1 only
  std::int64_t port = 8080;
  std::vector<std::string> panelOrigins;
  std::shared_ptr<llm::ChatModel> chatModel;
  std::shared_ptr<llm::ChatModel> ocrModel;

  const std::shared_ptr<ProviderTests> tests;

  // Held while the overrides folder is written or read for a new set, so saves do not overlap;
  // taken after serverMu when both are held.
  mutable std::mutex promptsMu;
  std::shared_ptr<const prompts::TemplateSet> templates;  // guarded by promptsMu

  // Threads of the background tasks, joined when the controller goes.
  std::mutex tasksMu;
  std::vector<std::thread> tasks;
};

}  // namespace brisel::app
