#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "config/app_config.hpp"
#include "llm/chat_model.hpp"

namespace brisel::llm {

// The provider kinds the program knows; any other `type` is served as OpenAI-compatible.
namespace kind {
inline constexpr std::string_view ark = "ark";
inline constexpr std::string_view openai = "openai";
inline constexpr std::string_view qwen = "qwen";
inline constexpr std::string_view kimi = "kimi";
inline constexpr std::string_view zhipu = "zhipu";
inline constexpr std::string_view ollama = "ollama";
}  // namespace kind

// A provider's thinking modes; any other value counts as off.
namespace thinking {
inline constexpr std::string_view on = "enabled";
inline constexpr std::string_view off = "disabled";
}  // namespace thinking

// What the services keep of the chosen provider: the model's name (for the records), the
// provider's kind and its thinking mode.
struct ModelChoice {
  std::string model{};
  config::ProviderType kind{llm::kind::ark};
  std::string thinking{};
};

// The configuration's default provider (config::AppConfig::GetDefaultProvider); without one, kind
// "ark" and empty model and thinking mode.
ModelChoice chooseModel(const config::AppConfig& config);

// The per-call thinking option of a provider kind and thinking mode ("enabled" switches it on):
// Ark's own field, a "thinking" object (kimi, zhipu), "enable_thinking" (qwen, ollama, openai),
// and for any other kind nothing when on, "enable_thinking": false when off.
CallOptions ThinkingOption(std::string_view providerKind, std::string_view thinkingMode);

// One row of the provider-type table shown in the provider editor.
struct ProviderTypeInfo {
  std::string id;  // the ProviderType stored in a provider's `type`
  std::string name;
  bool need_key = false;
  std::string default_url;  // empty when the kind has none
  bool supports_thinking = false;
};

// JSON keys in field order: id, name, need_key, default_url, supports_thinking.
boost::json::object toJson(const ProviderTypeInfo& info);

// A fresh copy of the six rows: ark, openai, qwen, kimi, zhipu, ollama.
std::vector<ProviderTypeInfo> GetProviderTypes();

// Default base URL per kind: five entries; "ark" has none. Built once, read only.
const std::map<config::ProviderType, std::string>& DefaultBaseURLs();

}  // namespace brisel::llm
