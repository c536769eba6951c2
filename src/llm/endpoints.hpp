#pragma once

#include <chrono>
#include <string_view>

// The public endpoints of the providers and the fixed settings of the two families.
namespace brisel::llm::endpoints {

inline constexpr std::string_view openai = "https://api.openai.com/v1";
inline constexpr std::string_view qwen = "https://dashscope.aliyuncs.com/compatible-mode/v1";
inline constexpr std::string_view kimi = "https://api.moonshot.cn/v1";
inline constexpr std::string_view zhipu = "https://open.bigmodel.cn/api/paas/v4";
inline constexpr std::string_view ollama = "http://localhost:11434/v1";
inline constexpr std::string_view ark = "https://ark.cn-beijing.volces.com/api/v3";

inline constexpr std::string_view chatCompletionsPath = "/chat/completions";
// Sent to Ollama-kind providers instead of the configured key.
inline constexpr std::string_view ollamaPlaceholderKey = "ollama";

inline constexpr std::chrono::minutes arkTimeLimit{10};
inline constexpr int arkRetries = 2;
inline constexpr std::chrono::milliseconds arkRetryDelay{500};

// A provider's configured retries: the first pause (then 1 s, then 2 s) and the longest
// Retry-After honoured.
inline constexpr std::chrono::milliseconds firstRetryDelay{500};
inline constexpr std::chrono::seconds longestRetryAfter{20};

// The model list: its path under the base URL and its time limit.
inline constexpr std::string_view modelsPath = "/models";
inline constexpr std::chrono::seconds modelListLimit{15};

}  // namespace brisel::llm::endpoints
