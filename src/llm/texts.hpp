#pragma once

#include <string_view>

// Texts of the model providers that reach users and logs. Templates are fmt format strings.
namespace brisel::llm::texts {

// Pinned by the service's error replies and the connection test: kept as it is.
inline constexpr std::string_view kAPIKeyNotConfigured = "API key not configured";

// An HTTP error answered by the provider: the status, then the provider's own message.
inline constexpr std::string_view kHTTPError = "提供商返回 HTTP {}：{}";
inline constexpr std::string_view kHTTPErrorNoMessage = "提供商返回 HTTP {}";
// A provider's error document with a string "error" and a "message" beside it.
inline constexpr std::string_view kErrorAndMessage = "{}: {}";
// An error object in a data event of a streamed reply.
inline constexpr std::string_view kStreamError = "提供商流式回复出错：{}";
inline constexpr std::string_view kBadReply = "提供商的回复无法解析：{}";
inline constexpr std::string_view kNoChoices = "提供商的回复中没有 choices";
inline constexpr std::string_view kStreamClosed = "流式回复已关闭";

// The model list: the prefix of its failures, and the causes of our own wording.
inline constexpr std::string_view kModelListFailed = "获取模型列表失败";
inline constexpr std::string_view kNoAnswerInTime = "提供商没有及时答复";
inline constexpr std::string_view kUnreachable = "无法连接提供商：{}";

// What stands in for a provider's key (or another secret header value) in any text passed on.
inline constexpr std::string_view kHiddenSecret = "***";
// A 2xx reply to a streamed call that is no event stream: its media type or encoding.
inline constexpr std::string_view kNotEventStream = "提供商返回的不是事件流 ({})";
// An event stream that ended without a single data event.
inline constexpr std::string_view kNoDataEvent = "提供商返回的事件流没有数据";
// A single reply in an encoding we did not ask for.
inline constexpr std::string_view kEncodedReply = "提供商返回了未请求的内容编码 ({})";

// Diagnostic records.
// A provider refused a field we add to requests; the model's calls go without extra fields.
inline constexpr std::string_view kExtraFieldRefused =
    "llm: 提供商拒绝了附加的请求字段，此后调用不再附加";
// A call that its own provider could not answer was answered by the next provider.
inline constexpr std::string_view kFallbackAnswered = "llm: 调用改由下一个提供商应答";
inline constexpr std::string_view kProviderAttr = "provider";
inline constexpr std::string_view kFieldAttr = "field";

}  // namespace brisel::llm::texts
