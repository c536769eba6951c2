#pragma once

// What the two families put on the wire and read from it. Pure functions on texts and JSON.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/sse.hpp"
#include "llm/chat_model.hpp"

namespace brisel::llm::wire {

// The JSON body of a chat-completions request: model and messages, then for streams "stream"
// (and for OpenAI-compatible models "stream_options"), then the family's option: Ark's
// "thinking", or the extra fields, each replacing a field of the same name.
std::string encodeRequest(const Endpoint& endpoint, const std::vector<Message>& messages,
                          const CallOptions& options, bool stream);

// The same body, and where in it the extra fields that follow the members begin: a call refused
// for one of them goes again with this body cut there, without keeping its messages for it.
struct RequestBody {
  std::string text;
  // Unset when an extra field replaced a member: the body without them must be encoded anew.
  std::optional<std::size_t> extrasAt;

  // Makes `text` what encodeRequest makes without the extra fields; needs `extrasAt`.
  void leaveOutExtraFields();
};
RequestBody encodeRequestBody(const Endpoint& endpoint, const std::vector<Message>& messages,
                              const CallOptions& options, bool stream);

// The first choice's message of a single reply.
Result<Reply> decodeReply(std::string_view body);

// What one server-sent event of a streamed reply means.
struct StreamEvent {
  enum class Kind { fragment, nothing, done };
  Kind kind = Kind::nothing;
  Fragment fragment;
};
Result<StreamEvent> decodeEvent(const http::sse::Event& event);
// The same from the event's whole JSON document: what decodeEvent does with what readChunk
// (chunk_reader.hpp) leaves to it.
Result<StreamEvent> decodeDocument(const http::sse::Event& event);

// Why a 2xx reply to a streamed call cannot be read as an event stream: a media type other than
// text/event-stream (a proxy's login page, a wrong base URL), or a Content-Encoding other than
// identity, which we never ask for. Nothing when the reply is readable; a reply without a media
// type is given the benefit of the doubt (its events are checked as they come).
std::optional<Error> streamReplyFault(std::string_view contentType,
                                      std::string_view contentEncoding);
// The same for a single reply: only an encoding we did not ask for is a fault.
std::optional<Error> replyEncodingFault(std::string_view contentEncoding);

// The error for a reply whose status is not 2xx, with the provider's message from its JSON error
// body when it has one, else the start of the body.
Error httpError(int status, std::string_view body);

// The first of `fields` whose name an error body holds as a whole word ("enable_thinking" in
// `Unknown name "enable_thinking"`, not in "enable_thinking_x"): the field a provider refused.
std::optional<std::string> refusedField(std::string_view body, const boost::json::object& fields);

}  // namespace brisel::llm::wire
