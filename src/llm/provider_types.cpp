#include "llm/provider_types.hpp"

#include "llm/endpoints.hpp"

namespace brisel::llm {

boost::json::object toJson(const ProviderTypeInfo& info) {
  boost::json::object o;
  o["id"] = info.id;
  o["name"] = info.name;
  o["need_key"] = info.need_key;
  o["default_url"] = info.default_url;
  o["supports_thinking"] = info.supports_thinking;
  return o;
}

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
