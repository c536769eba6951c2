/*
 * Keeps what differs between provider kinds: their default addresses, the details listed for each,
 * and the request fields that switch thinking on or off. ThinkingOption turns one on/off choice
 * into the form a kind expects, and chooseModel reads model, kind and thinking mode from the
 * default provider.
 */
#include "llm/provider_types.hpp"

#include "llm/endpoints.hpp"

namespace brisel::llm {

namespace {

// Gives the nested form {"thinking": {"type": type}}.
boost::json::object thinkingType(std::string_view type) {
  return boost::json::object{{"thinking", boost::json::object{{"type", type}}}};
}

}  // namespace

// Without a default provider the choice keeps its initial values.
ModelChoice chooseModel(const config::AppConfig& config) {
  ModelChoice choice;
  if (const auto* provider = config.GetDefaultProvider()) {
    choice.model = provider->model;
    choice.kind = provider->type;
    choice.thinking = provider->thinking_mode;
  }
  return choice;
}

// Every mode other than thinking::on counts as off, an empty one included, and only the two known
// values are sent on. The plain flag is stored too, so that a fallback can rebuild the options for
// another kind.
CallOptions ThinkingOption(std::string_view providerKind, std::string_view thinkingMode) {
  const bool on = thinkingMode == thinking::on;
  const auto mode = on ? thinking::on : thinking::off;
  CallOptions option;
  option.thinking = on;
  if (providerKind == kind::ark) {
    option.arkThinking = std::string(mode);
  } else if (providerKind == kind::kimi || providerKind == kind::zhipu) {
    option.extraFields = thinkingType(mode);
  } else if (providerKind == kind::qwen || providerKind == kind::ollama ||
             providerKind == kind::openai) {
    option.extraFields = {{"enable_thinking", on}};
  } else if (!on) {
    // An unlisted kind is sent the field only to switch thinking off; with thinking on it gets no
    // extra field.
    option.extraFields = {{"enable_thinking", false}};
  }
  return option;
}

boost::json::object toJson(const ProviderTypeInfo& info) {
  boost::json::object o;
  o["id"] = info.id;
  o["name"] = info.name;
  o["need_key"] = info.need_key;
  o["default_url"] = info.default_url;
  o["supports_thinking"] = info.supports_thinking;
  return o;
}

// Ark's default address is left empty here, though BaseURLOf has a fixed one for it. Only ollama
// needs no key, which matches the check in EndpointOf.
std::vector<ProviderTypeInfo> GetProviderTypes() {
  return {
      {std::string(kind::ark), "Ark (字节豆包)", true, "", true},
      {std::string(kind::openai), "OpenAI", true, std::string(endpoints::openai), false},
      {std::string(kind::qwen), "通义千问", true, std::string(endpoints::qwen), true},
      {std::string(kind::kimi), "Moonshot (Kimi)", true, std::string(endpoints::kimi), true},
      {std::string(kind::zhipu), "智谱 AI", true, std::string(endpoints::zhipu), true},
      {std::string(kind::ollama), "Ollama (本地)", false, std::string(endpoints::ollama), false},
  };
}

// Built on the first call and shared afterwards, so the reference stays valid. Ark has no entry
// because BaseURLOf handles it before looking here.
const std::map<config::ProviderType, std::string>& DefaultBaseURLs() {
  static const std::map<config::ProviderType, std::string> urls = {
      {std::string(kind::openai), std::string(endpoints::openai)},
      {std::string(kind::qwen), std::string(endpoints::qwen)},
      {std::string(kind::kimi), std::string(endpoints::kimi)},
      {std::string(kind::zhipu), std::string(endpoints::zhipu)},
      {std::string(kind::ollama), std::string(endpoints::ollama)},
  };
  return urls;
}

}  // namespace brisel::llm
