/*
 * Turns provider settings into chat models: each route fills an Endpoint and hands it to a
 * ChatModel. A configured provider goes through CreateChatModel and EndpointOf, which checks the
 * key, picks the base address with BaseURLOf and sets the time limit and retries by kind. The
 * other constructors take a bare key and model and skip the configuration. Both routes get their
 * address from chatCompletionsURL.
 */
#include "llm/chat_model.hpp"

#include <algorithm>

#include "llm/endpoints.hpp"
#include "llm/provider_types.hpp"
#include "llm/texts.hpp"

namespace brisel::llm {

namespace {

std::vector<http::Header> headersOf(const config::ProviderConfig& provider) {
  std::vector<http::Header> headers;
  for (const auto& [name, value] : provider.headers) headers.push_back({name, value});
  return headers;
}

}  // namespace

// Puts the path before a query and drops trailing slashes, so "host/v1/?k=1" with "/models" gives
// "host/v1/models?k=1".
std::string apiURL(std::string_view baseUrl, std::string_view path) {
  // Without a '?' find gives npos; capping it at the size makes the whole string the base and the
  // last substr empty, where npos would throw.
  const auto query = std::min(baseUrl.find('?'), baseUrl.size());
  auto base = baseUrl.substr(0, query);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path) + std::string(baseUrl.substr(query));
}

std::string chatCompletionsURL(std::string_view baseUrl) {
  return apiURL(baseUrl, endpoints::chatCompletionsPath);
}

std::shared_ptr<ChatModel> NewOpenAIModel(http::Client& client, std::string baseUrl,
                                          std::string apiKey, std::string model) {
  if (baseUrl.empty()) baseUrl = endpoints::openai;
  // Taken before the key is moved into the endpoint below; afterwards apiKey no longer holds it.
  auto secrets = secretsOf(apiKey, {});
  return std::make_shared<ChatModel>(client, Endpoint{
      .family = Family::openai_compatible,
      .url = chatCompletionsURL(baseUrl),
      .apiKey = std::move(apiKey),
      .model = std::move(model),
      .secrets = std::move(secrets),
  });
}

// Unlike the OpenAI variant, an empty base URL is not replaced here. The caller picks the address
// and the first delay, while the time limit and retry count stay fixed.
std::shared_ptr<ChatModel> NewArkModelAt(http::Client& client, std::string baseUrl,
                                         std::string apiKey, std::string model,
                                         std::chrono::milliseconds retryDelay) {
  auto secrets = secretsOf(apiKey, {});
  return std::make_shared<ChatModel>(client, Endpoint{
      .family = Family::ark,
      .url = chatCompletionsURL(baseUrl),
      .apiKey = std::move(apiKey),
      .model = std::move(model),
      .timeLimit = endpoints::arkTimeLimit,
      .secrets = std::move(secrets),
      .retries = endpoints::arkRetries,
      .retryDelay = retryDelay,
  });
}

std::shared_ptr<ChatModel> NewArkModel(http::Client& client, std::string apiKey,
                                       std::string model) {
  return NewArkModelAt(client, std::string(endpoints::ark), std::move(apiKey), std::move(model),
                       endpoints::arkRetryDelay);
}

// The order matters: an ark provider keeps its fixed address even when base_url is set, and a type
// without a default ends at the OpenAI address.
std::string BaseURLOf(const config::ProviderConfig& provider) {
  if (provider.type == kind::ark) return std::string(endpoints::ark);
  if (!provider.base_url.empty()) return provider.base_url;
  const auto& defaults = DefaultBaseURLs();
  if (auto it = defaults.find(provider.type); it != defaults.end()) return it->second;
  return std::string(endpoints::openai);
}

Result<Endpoint> EndpointOf(const config::ProviderConfig& provider) {
  if (provider.api_key.empty() && provider.type != kind::ollama) {
    return fail(std::string(texts::kAPIKeyNotConfigured));
  }
  auto headers = headersOf(provider);
  // The secrets come from the configured key even for ollama, whose endpoint key is replaced
  // further down.
  Endpoint endpoint{
      .url = chatCompletionsURL(BaseURLOf(provider)),
      .apiKey = provider.api_key,
      .model = provider.model,
      .secrets = secretsOf(provider.api_key, headers),
  };
  endpoint.headers = std::move(headers);
  // Ark returns early, so the provider's own retries setting has no effect on it.
  if (provider.type == kind::ark) {
    endpoint.family = Family::ark;
    endpoint.timeLimit = endpoints::arkTimeLimit;
    endpoint.retries = endpoints::arkRetries;
    endpoint.retryDelay = endpoints::arkRetryDelay;
    return endpoint;
  }
  // Ollama takes no key; the configured one, if any, is not sent.
  if (provider.type == kind::ollama) endpoint.apiKey = endpoints::ollamaPlaceholderKey;
  // Keeps a configured count within bounds: -1 becomes 0, and anything above kMaxRetries becomes
  // kMaxRetries.
  endpoint.retries = std::clamp(provider.retries, 0, config::kMaxRetries);
  endpoint.retryDelay = endpoints::firstRetryDelay;
  endpoint.retryRule = RetryRule::configured;
  return endpoint;
}

Result<std::shared_ptr<ChatModel>> CreateChatModel(http::Client& client, ContextPtr /*ctx*/,
                                                   const config::ProviderConfig& provider) {
  auto endpoint = EndpointOf(provider);
  if (!endpoint) return fail(endpoint.error());
  return std::make_shared<ChatModel>(client, std::move(*endpoint));
}

}  // namespace brisel::llm
