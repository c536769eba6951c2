#include "config/app_config.hpp"

#include <algorithm>

namespace brisel::config {

const ProviderConfig* AppConfig::GetDefaultProvider() const {
  if (!providers) return nullptr;
  auto defaultAndEnabled = std::ranges::find_if(
      *providers, [](const ProviderConfig& p) { return p.is_default && p.enabled; });
  if (defaultAndEnabled != providers->end()) return &*defaultAndEnabled;
  auto enabled = std::ranges::find_if(*providers, &ProviderConfig::enabled);
  return enabled != providers->end() ? &*enabled : nullptr;
}

const ProviderConfig* AppConfig::GetProviderByID(const std::string& id) const {
  if (!providers) return nullptr;
  auto found = std::ranges::find(*providers, id, &ProviderConfig::id);
  return found != providers->end() ? &*found : nullptr;
}

AppConfig DefaultConfig() {
  AppConfig config;
  config.providers.emplace();
  config.server_port = 8080;
  return config;
}

}  // namespace brisel::config
