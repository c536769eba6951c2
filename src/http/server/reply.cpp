/*
 * Fills a ServerResponse in place: both JSON calls end in replyEncodedJSON, and each reply
 * replaces the status, the body and any earlier Content-Type, while other header fields stay.
 */
#include "http/server/reply.hpp"

#include "core/json.hpp"
#include "http/server/texts.hpp"

namespace brisel::http {

void replyJSON(ServerResponse& response, int status, const boost::json::value& body) {
  replyEncodedJSON(response, status, jsonEncode(body));
}

// Takes the string by value so that a temporary moves into the body uncopied.
void replyEncodedJSON(ServerResponse& response, int status, std::string json) {
  response.status = status;
  response.headers.set("Content-Type", server_texts::kContentTypeJSON);
  response.body = std::move(json);
}

void replyText(ServerResponse& response, int status, std::string_view text) {
  response.status = status;
  response.headers.set("Content-Type", server_texts::kContentTypeText);
  response.body = std::string(text);
}

}  // namespace brisel::http
