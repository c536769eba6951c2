#pragma once

#include <string_view>

// Texts of the model providers that reach users and logs. Templates are fmt format strings.
namespace brisel::llm::texts {

inline constexpr std::string_view kAPIKeyNotConfigured = "API key not configured";

// An HTTP error answered by the provider: the status, then the provider's own message.
inline constexpr std::string_view kHTTPError = "provider answered HTTP {}: {}";
inline constexpr std::string_view kHTTPErrorNoMessage = "provider answered HTTP {}";
// An error object in a data event of a streamed reply.
inline constexpr std::string_view kStreamError = "provider stream error: {}";
inline constexpr std::string_view kBadReply = "invalid reply from provider: {}";
inline constexpr std::string_view kNoChoices = "provider reply has no choices";
inline constexpr std::string_view kStreamClosed = "stream closed";

// Diagnostic records.
// A provider refused a field we add to requests; the model's calls go without extra fields.
inline constexpr std::string_view kExtraFieldRefused =
    "llm: provider refused an extra request field; sending calls without extra fields";
inline constexpr std::string_view kProviderAttr = "provider";
inline constexpr std::string_view kFieldAttr = "field";

}  // namespace brisel::llm::texts
