#pragma once

#include <string_view>

// Texts of the /api/llm handler set.
namespace brisel::handlers::texts {

inline constexpr std::string_view kBindFailed = "参数错误: {}";
inline constexpr std::string_view kErrorKey = "error";
inline constexpr std::string_view kBodyNotUTF8 = "请求体不是有效的 UTF-8";

inline constexpr std::string_view kSuccessHeader = "X-LLM-Success";
inline constexpr std::string_view kSuccessValue = "true";

// Event stream.
inline constexpr std::string_view kNoCache = "no-cache";
inline constexpr std::string_view kKeepAlive = "keep-alive";
inline constexpr std::string_view kEventPrefix = "data: ";
inline constexpr std::string_view kEventEnd = "\n\n";
inline constexpr std::string_view kDoneEvent = "data: [DONE]\n\n";
// A comment line, which event-stream clients skip, sent while a stream has no event to send.
inline constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";
inline constexpr std::string_view kChunkContent = "content";
inline constexpr std::string_view kChunkReasoning = "reasoning";
inline constexpr std::string_view kChunkError = "error";

}  // namespace brisel::handlers::texts
