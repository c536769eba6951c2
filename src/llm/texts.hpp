#pragma once

#include <string_view>

// Texts of the model providers that reach users and logs.
namespace brisel::llm::texts {

inline constexpr std::string_view kAPIKeyNotConfigured = "API key not configured";

}  // namespace brisel::llm::texts
