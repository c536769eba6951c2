#pragma once

#include <string_view>

// Texts of the /api/llm handler set.
namespace brisel::handlers::texts {

inline constexpr std::string_view kBindFailed = "参数错误: {}";
inline constexpr std::string_view kErrorKey = "error";

inline constexpr std::string_view kSuccessHeader = "X-LLM-Success";
inline constexpr std::string_view kSuccessValue = "true";

// Event stream.
inline constexpr std::string_view kNoCache = "no-cache";
inline constexpr std::string_view kKeepAlive = "keep-alive";
inline constexpr std::string_view kEventPrefix = "data: ";
inline constexpr std::string_view kEventEnd = "\n\n";
inline constexpr std::string_view kDoneEvent = "data: [DONE]\n\n";
inline constexpr std::string_view kChunkContent = "content";
inline constexpr std::string_view kChunkReasoning = "reasoning";
inline constexpr std::string_view kChunkError = "error";

}  // namespace brisel::handlers::texts
