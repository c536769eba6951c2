/*
 * Fills a response with status, content type and body in one call, replacing any earlier body; the
 * text variant copies its view, so the caller's buffer may go.
 */
#include "server/httpd/reply.hpp"

#include "core/json.hpp"
#include "server/httpd/texts.hpp"

namespace brisel::httpd {

void replyJSON(Response& response, int status, const boost::json::value& body) {
  response.status = status;
  response.headers.set("Content-Type", texts::kContentTypeJSON);
  response.body = jsonEncode(body);
}

void replyText(Response& response, int status, std::string_view text) {
  response.status = status;
  response.headers.set("Content-Type", texts::kContentTypeText);
  response.body = std::string(text);
}

}  // namespace brisel::httpd
