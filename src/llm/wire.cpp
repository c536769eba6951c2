#include "llm/wire.hpp"

#include <cctype>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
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

std::string_view roleName(Role role) {
  switch (role) {
    case Role::system: return "system";
    case Role::assistant: return "assistant";
    case Role::user: break;
  }
  return "user";
}

bj::object imagePart(std::string url, const std::string& detail) {
  bj::object image;
  image["url"] = std::move(url);
  if (!detail.empty()) image["detail"] = detail;
  bj::object part;
  part["type"] = "image_url";
  part["image_url"] = std::move(image);
  return part;
}

bj::object encodePart(const ContentPart& part) {
  switch (part.kind) {
    case ContentPart::Kind::image_url:
      return imagePart(part.url, part.detail);
    case ContentPart::Kind::image_base64:
      return imagePart("data:" + part.mimeType + ";base64," + part.base64, part.detail);
    case ContentPart::Kind::text:
      break;
  }
  bj::object text;
  text["type"] = "text";
  text["text"] = part.text;
  return text;
}

bj::object encodeMessage(const Message& message) {
  bj::object o;
  o["role"] = roleName(message.role);
  if (message.parts.empty()) {
    o["content"] = message.content;
    return o;
  }
  bj::array parts;
  for (const auto& part : message.parts) parts.push_back(encodePart(part));
  o["content"] = std::move(parts);
  return o;
}

std::string stringAt(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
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
  return it->value().get_array().front().if_object();
}

const bj::object* objectAt(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : it->value().if_object();
}

// The provider's message in an error document: {"error": {"message": …}}, {"error": "…"} or
// {"message": …}; empty when there is none.
std::string errorMessage(const bj::value& doc) {
  const auto* o = doc.if_object();
  if (!o) return {};
  if (auto it = o->find(kErrorMember); it != o->end()) {
    if (it->value().is_string()) return std::string(it->value().get_string());
    if (const auto* error = it->value().if_object()) {
      if (auto message = stringAt(*error, "message"); !message.empty()) return message;
      return jsonEncode(it->value());
    }
  }
  return stringAt(*o, "message");
}

bool carriesError(const bj::object& o) {
  auto it = o.find(kErrorMember);
  return it != o.end() && !it->value().is_null();
}

}  // namespace

std::string encodeRequest(const Endpoint& endpoint, const std::vector<Message>& messages,
                          const CallOptions& options, bool stream) {
  bj::object body;
  body["model"] = endpoint.model;
  bj::array list;
  for (const auto& message : messages) list.push_back(encodeMessage(message));
  body["messages"] = std::move(list);
  if (stream) {
    body["stream"] = true;
    if (endpoint.family == Family::openai_compatible) {
      body["stream_options"] = bj::object{{"include_usage", true}};
    }
  }
  if (endpoint.family == Family::ark) {
    if (options.arkThinking) body["thinking"] = bj::object{{"type", *options.arkThinking}};
  } else {
    for (const auto& field : options.extraFields) body.insert_or_assign(field.key(), field.value());
  }
  return jsonEncode(body);
}

Result<Reply> decodeReply(std::string_view body) {
  auto doc = jsonParse(body);
  if (!doc) return fail(fmt::format(fmt::runtime(texts::kBadReply), doc.error().message()));
  const auto* reply = doc->if_object();
  if (!reply) return fail(fmt::format(fmt::runtime(texts::kBadReply), body.substr(0, kBodyExcerpt)));
  if (carriesError(*reply)) return fail(errorMessage(*doc));
  const auto* choice = firstChoice(*reply);
  if (!choice) return fail(std::string(texts::kNoChoices));
  const auto* message = objectAt(*choice, "message");
  if (!message) return Reply{};
  return Reply{stringAt(*message, kContent), reasoningOf(*message)};
}

Result<StreamEvent> decodeEvent(const sse::Event& event) {
  if (event.data == kDone) return StreamEvent{StreamEvent::Kind::done, {}};
  // The usual chunk is read without building its document.
  if (event.event != kErrorEvent) {
    if (auto chunk = readChunk(event.data)) return std::move(*chunk);
  }
  return decodeDocument(event);
}

Result<StreamEvent> decodeDocument(const sse::Event& event) {
  auto doc = jsonParse(event.data);
  if (!doc) return fail(fmt::format(fmt::runtime(texts::kBadReply), doc.error().message()));
  const auto* chunk = doc->if_object();
  if (event.event == kErrorEvent || (chunk && carriesError(*chunk))) {
    auto message = errorMessage(*doc);
    if (message.empty()) message = event.data;
    return fail(fmt::format(fmt::runtime(texts::kStreamError), message));
  }
  if (!chunk) return fail(fmt::format(fmt::runtime(texts::kBadReply), event.data));
  const auto* choice = firstChoice(*chunk);
  if (!choice) return StreamEvent{};
  StreamEvent out{StreamEvent::Kind::fragment, {}};
  if (const auto* delta = objectAt(*choice, kDelta)) {
    out.fragment.reasoning = reasoningOf(*delta);
    out.fragment.content = stringAt(*delta, kContent);
  }
  return out;
}

Error httpError(int status, std::string_view body) {
  std::string message;
  if (auto doc = jsonParse(body)) message = errorMessage(*doc);
  if (message.empty()) {
    auto excerpt = body.substr(0, kBodyExcerpt);
    while (!excerpt.empty() && std::isspace(static_cast<unsigned char>(excerpt.back()))) {
      excerpt.remove_suffix(1);
    }
    message = excerpt;
  }
  if (message.empty()) return Error(fmt::format(fmt::runtime(texts::kHTTPErrorNoMessage), status));
  return Error(fmt::format(fmt::runtime(texts::kHTTPError), status, message));
}

}  // namespace brisel::llm::wire
