/*
 * Picks the provider to use first and those that stand in for it, looks one up by id, and
 * recognises header names that hold secrets. The pointers returned lead into the config's own
 * list, so they last only until that list changes or goes away.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace brisel::config {

bool isSecretHeader(std::string_view name) {
  std::string lower(name);
  // The unsigned cast is needed because tolower is undefined for negative char values.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::array<std::string_view, 4> kMarks{"key", "token", "secret", "authorization"};
  return std::ranges::any_of(kMarks, [&](std::string_view mark) {
    return lower.find(mark) != std::string::npos;
  });
}

const ProviderConfig* AppConfig::GetDefaultProvider() const {
  if (!providers) return nullptr;
  auto defaultAndEnabled = std::ranges::find_if(
      *providers, [](const ProviderConfig& p) { return p.is_default && p.enabled; });
  if (defaultAndEnabled != providers->end()) return &*defaultAndEnabled;
  // Without an enabled default, the first enabled entry in list order wins.
  auto enabled = std::ranges::find_if(*providers, &ProviderConfig::enabled);
  return enabled != providers->end() ? &*enabled : nullptr;
}

std::vector<const ProviderConfig*> AppConfig::GetFallbackProviders(
    const ProviderConfig& chosen) const {
  std::vector<const ProviderConfig*> next;
  if (!providers || providers->empty()) return next;
  const auto& list = *providers;
  // The index comes from pointer distance, so `chosen` must be an element of this list, not a
  // copy.
  const auto at = static_cast<std::size_t>(&chosen - list.data());
  for (std::size_t step = 1; step < list.size(); ++step) {
    // Wraps round past the end: with four entries and index 2 chosen, it visits 3, 0, 1 and never
    // the chosen one.
    const auto& provider = list[(at + step) % list.size()];
    if (provider.enabled) next.push_back(&provider);
  }
  return next;
}

const ProviderConfig* AppConfig::GetProviderByID(const std::string& id) const {
  if (!providers) return nullptr;
  auto found = std::ranges::find(*providers, id, &ProviderConfig::id);
  return found != providers->end() ? &*found : nullptr;
}

AppConfig DefaultConfig() {
  AppConfig config;
  // Gives an empty list instead of an absent one.
  config.providers.emplace();
  config.server_port = 8080;
  return config;
}

}  // namespace brisel::config
