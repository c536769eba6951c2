/*
 * Builds content parts and chat messages by moving the caller's strings in. A part's kind is set
 * together with the fields that go with it, so a reader should look at kind first. A message made
 * here carries either content or parts, with the other left empty.
 */
#include "llm/chat_model.hpp"

namespace brisel::llm {

ContentPart ContentPart::Text(std::string text) {
  ContentPart p;
  p.kind = Kind::text;
  p.text = std::move(text);
  return p;
}

ContentPart ContentPart::ImageURL(std::string url, std::string detail) {
  ContentPart p;
  p.kind = Kind::image_url;
  p.url = std::move(url);
  p.detail = std::move(detail);
  return p;
}

ContentPart ContentPart::ImageBase64(std::string base64, std::string mimeType,
                                     std::string detail) {
  ContentPart p;
  p.kind = Kind::image_base64;
  p.base64 = std::move(base64);
  p.mimeType = std::move(mimeType);
  p.detail = std::move(detail);
  return p;
}

Message Message::System(std::string content) {
  return Message{.role = Role::system, .content = std::move(content), .parts = {}};
}

Message Message::User(std::string content) {
  return Message{.role = Role::user, .content = std::move(content), .parts = {}};
}

// The one factory here that fills parts, so code reading a user message has to consider both
// forms.
Message Message::User(std::vector<ContentPart> parts) {
  return Message{.role = Role::user, .content = {}, .parts = std::move(parts)};
}

Message Message::Assistant(std::string content) {
  return Message{.role = Role::assistant, .content = std::move(content), .parts = {}};
}

}  // namespace brisel::llm
