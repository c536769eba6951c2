#pragma once

#include <string_view>

// Texts of the core (the network engine) that reach logs. Templates are fmt format strings.
namespace brisel::core_texts {

inline constexpr std::string_view kEngineHandlerFailed = "network engine: unhandled exception: {}\n";

}  // namespace brisel::core_texts
