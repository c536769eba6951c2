#include "http/server/response_head.hpp"

namespace brisel::http {

std::string responseHead(const boost::beast::http::response_header<>& head) {
  constexpr std::string_view kFieldSeparator = ": ";
  constexpr std::string_view kLineEnd = "\r\n";
  const std::string_view reason = head.reason();
  std::size_t size = sizeof("HTTP/1.1 200 ") - 1 + reason.size() + 2 * kLineEnd.size();
  for (const auto& field : head) {
    size += field.name_string().size() + kFieldSeparator.size() + field.value().size() +
            kLineEnd.size();
  }
  std::string text;
  text.reserve(size);
  // Beast writes the version as two digits and the status as three.
  const unsigned version = head.version();
  const unsigned status = head.result_int();
  char statusLine[] = "HTTP/1.1 200 ";
  statusLine[5] = static_cast<char>('0' + version / 10);
  statusLine[7] = static_cast<char>('0' + version % 10);
  statusLine[9] = static_cast<char>('0' + status / 100);
  statusLine[10] = static_cast<char>('0' + status / 10 % 10);
  statusLine[11] = static_cast<char>('0' + status % 10);
  text.append(statusLine, sizeof statusLine - 1);
  text += reason;
  text += kLineEnd;
  for (const auto& field : head) {
    text += field.name_string();
    text += kFieldSeparator;
    text += field.value();
    text += kLineEnd;
  }
  text += kLineEnd;
  return text;
}

}  // namespace brisel::http
