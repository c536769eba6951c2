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
// A 2xx reply to a streamed call that is no event stream: its media type or encoding.
inline constexpr std::string_view kNotEventStream = "提供商返回的不是事件流 ({})";
// An event stream that ended without a single data event.
inline constexpr std::string_view kNoDataEvent = "提供商返回的事件流没有数据";
// A single reply in an encoding we did not ask for.
inline constexpr std::string_view kEncodedReply = "提供商返回了未请求的内容编码 ({})";

// Diagnostic records.
// A provider refused a field we add to requests; the model's calls go without extra fields.
inline constexpr std::string_view kExtraFieldRefused =
    "llm: provider refused an extra request field; sending calls without extra fields";
inline constexpr std::string_view kProviderAttr = "provider";
inline constexpr std::string_view kFieldAttr = "field";

}  // namespace brisel::llm::texts
