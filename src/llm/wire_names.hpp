#pragma once

// Names of the chat-completions wire format that both the document decoder (wire.cpp) and the
// chunk reader (chunk_reader.cpp) look for.

#include <string_view>

namespace brisel::llm::wire {

inline constexpr std::string_view kChoices = "choices";
inline constexpr std::string_view kDelta = "delta";
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kErrorMember = "error";
// The event type of an error in a stream.
inline constexpr std::string_view kErrorEvent = "error";
// Reasoning arrives under one of these names, depending on the provider; the first non-empty wins.
inline constexpr std::string_view kReasoningContent = "reasoning_content";
inline constexpr std::string_view kReasoning = "reasoning";

}  // namespace brisel::llm::wire
