#include "llm/chat_model.hpp"

#include <algorithm>

#include "llm/endpoints.hpp"
#include "llm/provider_types.hpp"
#include "llm/texts.hpp"

namespace brisel::llm {

std::string chatCompletionsURL(std::string_view baseUrl) {
  const auto query = std::min(baseUrl.find('?'), baseUrl.size());
  auto path = baseUrl.substr(0, query);
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path) + std::string(endpoints::chatCompletionsPath) +
         std::string(baseUrl.substr(query));
}

std::shared_ptr<ChatModel> NewOpenAIModel(http::Client& client, std::string baseUrl,
                                          std::string apiKey, std::string model) {
  if (baseUrl.empty()) baseUrl = endpoints::openai;
  return std::make_shared<ChatModel>(client, Endpoint{
      .family = Family::openai_compatible,
      .url = chatCompletionsURL(baseUrl),
      .apiKey = std::move(apiKey),
      .model = std::move(model),
  });
}

std::shared_ptr<ChatModel> NewArkModelAt(http::Client& client, std::string baseUrl,
                                         std::string apiKey, std::string model,
                                         std::chrono::milliseconds retryDelay) {
  return std::make_shared<ChatModel>(client, Endpoint{
      .family = Family::ark,
      .url = chatCompletionsURL(baseUrl),
      .apiKey = std::move(apiKey),
      .model = std::move(model),
      .timeLimit = endpoints::arkTimeLimit,
      .retries = endpoints::arkRetries,
      .retryDelay = retryDelay,
  });
}

std::shared_ptr<ChatModel> NewArkModel(http::Client& client, std::string apiKey,
                                       std::string model) {
  return NewArkModelAt(client, std::string(endpoints::ark), std::move(apiKey), std::move(model),
                       endpoints::arkRetryDelay);
}

Result<std::shared_ptr<ChatModel>> CreateChatModel(http::Client& client, ContextPtr /*ctx*/,
                                                   const config::ProviderConfig& provider) {
  if (provider.api_key.empty() && provider.type != kind::ollama) {
    return fail(std::string(texts::kAPIKeyNotConfigured));
  }
  if (provider.type == kind::ark) return NewArkModel(client, provider.api_key, provider.model);

  std::string baseUrl = provider.base_url;
  if (baseUrl.empty()) {
    const auto& defaults = DefaultBaseURLs();
    if (auto it = defaults.find(provider.type); it != defaults.end()) baseUrl = it->second;
  }
  if (provider.type == kind::ollama) {
    return NewOpenAIModel(client, std::move(baseUrl),
                          std::string(endpoints::ollamaPlaceholderKey), provider.model);
  }
  return NewOpenAIModel(client, std::move(baseUrl), provider.api_key, provider.model);
}

}  // namespace brisel::llm
