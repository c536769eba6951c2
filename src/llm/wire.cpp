/*
 * Writes chat-completions request bodies as JSON text and reads replies, stream events and error
 * bodies back into values or errors. A request is appended to one string through BodyMembers,
 * which merges the extra fields and notes where those that follow the members begin, so that they
 * can be cut off again. A single reply goes through decodeReply and a stream event through
 * decodeEvent, which leaves to decodeDocument what its quick path does not read; both share the
 * lookups for choices, content, reasoning and errors. Nothing is kept between calls.
 */
#include "llm/wire.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "llm/chunk_reader.hpp"
#include "llm/texts.hpp"
#include "llm/wire_names.hpp"

namespace brisel::llm::wire {

namespace bj = boost::json;

namespace {

constexpr std::string_view kDone = "[DONE]";
constexpr std::size_t kBodyExcerpt = 512;
constexpr std::string_view kReasoningFields[] = {kReasoningContent, kReasoning};
// Content may come as an array of parts, {"type": "text", "text": …} among others.
constexpr std::string_view kPartType = "type";
constexpr std::string_view kTextPart = "text";
constexpr std::string_view kPartText = "text";
constexpr std::string_view kIdentity = "identity";

std::string_view trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

bool encodedOtherThanIdentity(std::string_view encoding) {
  return !encoding.empty() && !equalFold(encoding, kIdentity);
}

std::string_view roleName(Role role) {
  switch (role) {
    case Role::system: return "system";
    case Role::assistant: return "assistant";
    case Role::user: break;
  }
  return "user";
}

// The URL comes in pieces so that the caller need not first join a data URL, image and all, into a
// string of its own.
void appendImagePart(std::string& out, std::initializer_list<std::string_view> url,
                     std::string_view detail) {
  out += R"({"type":"image_url","image_url":{"url":)";
  jsonAppendString(out, url);
  if (!detail.empty()) {
    out += R"(,"detail":)";
    jsonAppendString(out, detail);
  }
  out += "}}";
}

void appendPart(std::string& out, const ContentPart& part) {
  switch (part.kind) {
    case ContentPart::Kind::image_url:
      appendImagePart(out, {part.url}, part.detail);
      return;
    case ContentPart::Kind::image_base64:
      appendImagePart(out, {"data:", part.mimeType, ";base64,", part.base64}, part.detail);
      return;
    case ContentPart::Kind::text:
      break;
  }
  out += R"({"type":"text","text":)";
  jsonAppendString(out, part.text);
  out += '}';
}

// Non-empty parts win: content is then left out of the body altogether. The role goes in unescaped
// because roleName yields one of three plain words.
void appendMessage(std::string& out, const Message& message) {
  out += R"({"role":")";
  out += roleName(message.role);
  out += R"(","content":)";
  if (message.parts.empty()) {
    jsonAppendString(out, message.content);
  } else {
    out += '[';
    for (const auto& part : message.parts) {
      if (&part != &message.parts.front()) out += ',';
      appendPart(out, part);
    }
    out += ']';
  }
  out += '}';
}

// Room for the request's texts with their escapes and the JSON around them, so that the body,
// kilobytes of prompts and perhaps megabytes of image, is written without being moved.
std::size_t bodySizeHint(const std::vector<Message>& messages) {
  std::size_t texts = 0;
  for (const auto& message : messages) {
    texts += message.content.size();
    for (const auto& part : message.parts) {
      texts += part.text.size() + part.url.size() + part.base64.size() + part.mimeType.size() +
               part.detail.size();
    }
  }
  // 8000 bytes of text give 8000 + 1000 + 512 = 9512. This is only a hint: a body with more
  // escapes than that grows as usual.
  return texts + texts / 8 + 512;
}

// Writes the members of the body in order. The extra fields of an OpenAI-compatible call replace
// members of the same name where they stand; the others follow the members at the end.
class BodyMembers {
 public:
  BodyMembers(std::string& out, const bj::object* extra) : out_(out), extra_(extra) {}

  // Writes key and value, taking the value from the extra fields when they hold the key;
  // writeValue is then not called. The key is recorded only after name() has run, because name()
  // takes an empty list as the sign to open the object.
  template <class WriteValue>
  void add(std::string_view key, WriteValue&& writeValue) {
    name(key);
    written_.push_back(key);
    if (const auto* value = extra_ ? extra_->if_contains(key) : nullptr) {
      jsonAppend(out_, *value);
      replaced_ = true;
    } else {
      writeValue();
    }
  }

  // Where the extra fields that follow the members begin; none when one replaced a member.
  std::optional<std::size_t> finish() {
    // Taken before the loop and the closing brace, so the offset is the end of the last member.
    // After a replacement there is no such point, since cutting the tail would not bring back the
    // member's own value.
    const auto extrasAt = replaced_ ? std::nullopt : std::optional(out_.size());
    if (extra_) {
      for (const auto& field : *extra_) {
        if (std::find(written_.begin(), written_.end(), field.key()) != written_.end()) continue;
        name(field.key());
        jsonAppend(out_, field.value());
      }
    }
    out_ += '}';
    return extrasAt;
  }

 private:
  // At least one add() must come before finish() when there are extra fields: '{' is written as
  // long as written_ is empty, and finish() does not record the fields it appends.
  void name(std::string_view key) {
    out_ += written_.empty() ? '{' : ',';
    jsonAppendString(out_, key);
    out_ += ':';
  }

  std::string& out_;
  const bj::object* extra_;
  // Views, not copies: the keys passed to add() must outlive this object, as string literals do.
  std::vector<std::string_view> written_;
  bool replaced_ = false;
};

const bj::string* stringIn(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : it->value().if_string();
}

std::string stringAt(const bj::object& o, std::string_view key) {
  const auto* text = stringIn(o, key);
  return text ? std::string(*text) : std::string();
}

// The texts of the "text" parts, joined in order; other parts are skipped.
std::string joinTextParts(const bj::array& parts) {
  std::string out;
  for (const auto& part : parts) {
    const auto* fields = part.if_object();
    if (!fields) continue;
    const auto* type = stringIn(*fields, kPartType);
    if (!type || *type != kTextPart) continue;
    if (const auto* text = stringIn(*fields, kPartText)) out += *text;
  }
  return out;
}

// The content of a message or delta: a string, or an array of parts.
std::string contentOf(const bj::object& o) {
  auto it = o.find(kContent);
  if (it == o.end()) return {};
  if (const auto* text = it->value().if_string()) return std::string(*text);
  if (const auto* parts = it->value().if_array()) return joinTextParts(*parts);
  return {};
}

std::string reasoningOf(const bj::object& o) {
  for (auto field : kReasoningFields) {
    if (auto text = stringAt(o, field); !text.empty()) return text;
  }
  return {};
}

// The first choice, or null when there is none.
const bj::object* firstChoice(const bj::object& reply) {
  auto it = reply.find(kChoices);
  if (it == reply.end() || !it->value().is_array() || it->value().get_array().empty()) {
    return nullptr;
  }
  // A first entry that is no object also gives null, which decodeReply reports as a reply without
  // choices and decodeDocument as an event with nothing in it.
  return it->value().get_array().front().if_object();
}

const bj::object* objectAt(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : it->value().if_object();
}

// The provider's message in an error document: {"error": {"message": …}}, {"error": "…"} (with
// a "message" beside it: both, as servers that put the status text in "error" write them) or
// {"message": …}; empty when there is none.
std::string errorMessage(const bj::value& doc) {
  const auto* o = doc.if_object();
  if (!o) return {};
  if (auto it = o->find(kErrorMember); it != o->end()) {
    if (const auto* error = it->value().if_string()) {
      auto message = stringAt(*o, "message");
      // {"error":"Bad Request","message":"no model"} becomes "Bad Request: no model"; equal texts
      // are given once.
      if (message.empty() || message == *error) return std::string(*error);
      return fmt::format(texts::kErrorAndMessage, std::string_view(*error), message);
    }
    if (const auto* error = it->value().if_object()) {
      if (auto message = stringAt(*error, "message"); !message.empty()) return message;
      // An error object without a usable message is passed on as JSON, so that its other members
      // still reach the reader.
      return jsonEncode(it->value());
    }
  }
  return stringAt(*o, "message");
}

bool wordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Looks past a failed match, since an early one may sit inside a longer name. For
// "enable_thinking" in "enable_thinking_x" the match ends at 15, where '_' is a word character, so
// it does not count.
bool holdsWord(std::string_view text, std::string_view word) {
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const auto end = at + word.size();
    const bool startsWord = at == 0 || !wordCharacter(text[at - 1]);
    const bool endsWord = end == text.size() || !wordCharacter(text[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

// A null "error" counts as none, so a reply that carries the member that way is still read for its
// choices.
bool carriesError(const bj::object& o) {
  auto it = o.find(kErrorMember);
  return it != o.end() && !it->value().is_null();
}

}  // namespace

std::string encodeRequest(const Endpoint& endpoint, const std::vector<Message>& messages,
                          const CallOptions& options, bool stream) {
  return encodeRequestBody(endpoint, messages, options, stream).text;
}

// Ark calls ignore extraFields, and the other family ignores arkThinking. The model and messages
// are written in either case, which gives finish() the member it needs before any extra field.
RequestBody encodeRequestBody(const Endpoint& endpoint, const std::vector<Message>& messages,
                              const CallOptions& options, bool stream) {
  const bool ark = endpoint.family == Family::ark;
  std::string out;
  out.reserve(bodySizeHint(messages));
  BodyMembers members(out, ark ? nullptr : &options.extraFields);
  members.add("model", [&] { jsonAppendString(out, endpoint.model); });
  members.add("messages", [&] {
    out += '[';
    for (const auto& message : messages) {
      if (&message != &messages.front()) out += ',';
      appendMessage(out, message);
    }
    out += ']';
  });
  if (stream) {
    members.add("stream", [&] { out += "true"; });
    if (!ark) members.add("stream_options", [&] { out += R"({"include_usage":true})"; });
  }
  if (ark && options.arkThinking) {
    members.add("thinking", [&] {
      out += R"({"type":)";
      jsonAppendString(out, *options.arkThinking);
      out += '}';
    });
  }
  // Kept apart from the return: finish() still appends to out, so it must run before out is moved.
  const auto extrasAt = members.finish();
  return {std::move(out), extrasAt};
}

// For {"model":"m","messages":[],"enable_thinking":false} extrasAt is 26, just after the ']': the
// cut removes the comma, the field and the closing brace, and the brace is put back. Dereferencing
// an unset extrasAt is undefined, so callers check it first or encode anew.
void RequestBody::leaveOutExtraFields() {
  text.resize(*extrasAt);
  text += '}';
}

Result<Reply> decodeReply(std::string_view body) {
  auto doc = jsonParse(body);
  if (!doc) return fail(fmt::format(texts::kBadReply, doc.error().message()));
  const auto* reply = doc->if_object();
  if (!reply) return fail(fmt::format(texts::kBadReply, body.substr(0, kBodyExcerpt)));
  // Tested before the choices, so that an error document gives the provider's own message instead
  // of the one about missing choices.
  if (carriesError(*reply)) return fail(errorMessage(*doc));
  const auto* choice = firstChoice(*reply);
  if (!choice) return fail(std::string(texts::kNoChoices));
  const auto* message = objectAt(*choice, "message");
  if (!message) return Reply{};
  return Reply{contentOf(*message), reasoningOf(*message)};
}

Result<StreamEvent> decodeEvent(const http::sse::Event& event) {
  // Must come before any parsing: [DONE] is not JSON, and jsonParse would turn the normal end of a
  // stream into an error.
  if (event.data == kDone) return StreamEvent{StreamEvent::Kind::done, {}};
  // The usual chunk is read without building its document.
  if (event.event != kErrorEvent) {
    if (auto chunk = readChunk(event.data)) return std::move(*chunk);
  }
  return decodeDocument(event);
}

Result<StreamEvent> decodeDocument(const http::sse::Event& event) {
  auto doc = jsonParse(event.data);
  if (!doc) return fail(fmt::format(texts::kBadReply, doc.error().message()));
  const auto* chunk = doc->if_object();
  // Either sign is enough: the event type, or an error member in the data. When no message can be
  // found, the event's data is quoted whole.
  if (event.event == kErrorEvent || (chunk && carriesError(*chunk))) {
    auto message = errorMessage(*doc);
    if (message.empty()) message = event.data;
    return fail(fmt::format(texts::kStreamError, message));
  }
  if (!chunk) return fail(fmt::format(texts::kBadReply, event.data));
  const auto* choice = firstChoice(*chunk);
  // A chunk without choices, such as the usage chunk that include_usage asks for, is no error and
  // gives Kind::nothing.
  if (!choice) return StreamEvent{};
  StreamEvent out{StreamEvent::Kind::fragment, {}};
  if (const auto* delta = objectAt(*choice, kDelta)) {
    out.fragment.reasoning = reasoningOf(*delta);
    out.fragment.content = contentOf(*delta);
  }
  return out;
}

std::optional<Error> replyEncodingFault(std::string_view contentEncoding) {
  const auto encoding = trimmed(contentEncoding);
  if (!encodedOtherThanIdentity(encoding)) return std::nullopt;
  return Error(fmt::format(texts::kEncodedReply, encoding));
}

std::optional<Error> streamReplyFault(std::string_view contentType,
                                      std::string_view contentEncoding) {
  // "text/event-stream; charset=utf-8" is cut to "text/event-stream"; without a ';' find gives
  // npos and the whole text stays.
  const auto mediaType = trimmed(contentType.substr(0, contentType.find(';')));
  if (!mediaType.empty() && !equalFold(mediaType, http::sse::kContentType)) {
    return Error(fmt::format(texts::kNotEventStream, mediaType));
  }
  const auto encoding = trimmed(contentEncoding);
  if (!encodedOtherThanIdentity(encoding)) return std::nullopt;
  return Error(fmt::format(texts::kNotEventStream, encoding));
}

Error httpError(int status, std::string_view body) {
  std::string message;
  if (auto doc = jsonParse(body)) message = errorMessage(*doc);
  if (message.empty()) {
    // Reached for a body that is no JSON as well as for JSON without a message. Trailing white
    // space goes, so "Bad Gateway\n" is quoted as "Bad Gateway", and a blank body leaves only the
    // status.
    auto excerpt = body.substr(0, kBodyExcerpt);
    while (!excerpt.empty() && std::isspace(static_cast<unsigned char>(excerpt.back()))) {
      excerpt.remove_suffix(1);
    }
    message = excerpt;
  }
  if (message.empty()) return Error(fmt::format(texts::kHTTPErrorNoMessage, status));
  return Error(fmt::format(texts::kHTTPError, status, message));
}

// Follows the order of fields, not of the body. Empty names are skipped because holdsWord could
// find one between two non-word characters.
std::optional<std::string> refusedField(std::string_view body, const bj::object& fields) {
  for (const auto& field : fields) {
    if (!field.key().empty() && holdsWord(body, field.key())) return std::string(field.key());
  }
  return std::nullopt;
}

}  // namespace brisel::llm::wire
