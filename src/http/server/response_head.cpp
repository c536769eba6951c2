#include "http/server/response_head.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>

namespace brisel::http {

namespace {

namespace bhttp = boost::beast::http;

constexpr std::string_view kFieldSeparator = ": ";
constexpr std::string_view kLineEnd = "\r\n";
// The names as Beast writes them.
const std::string_view kContentLength = bhttp::to_string(bhttp::field::content_length);
const std::string_view kTransferEncoding = bhttp::to_string(bhttp::field::transfer_encoding);
const std::string_view kConnection = bhttp::to_string(bhttp::field::connection);
constexpr std::string_view kClose = "close";
constexpr std::string_view kKeepAlive = "keep-alive";
// Room for the status line and a few fields, so that a usual head is built without growing.
constexpr std::size_t kUsualHead = 256;

// "HTTP/1.1 200 OK\r\n": Beast writes the version as two digits and the status as three.
void appendStatusLine(std::string& text, unsigned version, unsigned status) {
  char line[] = "HTTP/1.1 200 ";
  line[5] = static_cast<char>('0' + version / 10);
  line[7] = static_cast<char>('0' + version % 10);
  line[9] = static_cast<char>('0' + status / 100);
  line[10] = static_cast<char>('0' + status / 10 % 10);
  line[11] = static_cast<char>('0' + status % 10);
  text.append(line, sizeof line - 1);
  text += bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  text += kLineEnd;
}

void appendField(std::string& text, std::string_view name, std::string_view value) {
  text += name;
  text += kFieldSeparator;
  text += value;
  text += kLineEnd;
}

// Beast keeps a value without the spaces and tabs around it.
std::string_view trimmed(std::string_view value) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// Fields whose meaning Beast edits as tokens when it frames a message.
bool setsFraming(const Fields& fields) {
  return std::ranges::any_of(fields.all(), [](const Field& field) {
    const std::string_view name = field.name;
    return boost::beast::iequals(name, kContentLength) ||
           boost::beast::iequals(name, kTransferEncoding) ||
           boost::beast::iequals(name, kConnection);
  });
}

bhttp::response<bhttp::empty_body> beastMessage(const ServerResponse& response, unsigned version) {
  bhttp::response<bhttp::empty_body> message;
  message.version(version);
  message.result(static_cast<unsigned>(response.status));
  for (const auto& f : response.headers.all()) message.insert(f.name, f.value);
  return message;
}

std::string headText(const bhttp::response_header<>& head) {
  std::string text;
  appendStatusLine(text, head.version(), head.result_int());
  for (const auto& field : head) appendField(text, field.name_string(), field.value());
  text += kLineEnd;
  return text;
}

// Beast's container decides: it merges the handler's own framing fields with the connection's.
std::string framedByBeast(const ServerResponse& response, unsigned version,
                          std::optional<std::size_t> contentLength, bool keepAlive) {
  auto message = beastMessage(response, version);
  if (contentLength) {
    message.content_length(*contentLength);
  } else {
    message.erase(bhttp::field::content_length);
  }
  message.keep_alive(keepAlive);
  return headText(message);
}

}  // namespace

std::string replyHead(const ServerResponse& response, unsigned version,
                      std::optional<std::size_t> contentLength, bool keepAlive) {
  if (setsFraming(response.headers)) {
    return framedByBeast(response, version, contentLength, keepAlive);
  }
  const auto& fields = response.headers.all();
  std::string text;
  text.reserve(kUsualHead);
  appendStatusLine(text, version, static_cast<unsigned>(response.status));
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    auto sameName = [&](const Field& other) {
      return boost::beast::iequals(other.name, field->name);
    };
    // A repeated name went out with its first field.
    if (std::any_of(fields.begin(), field, sameName)) continue;
    appendField(text, field->name, trimmed(field->value));
    for (auto later = field + 1; later != fields.end(); ++later) {
      if (sameName(*later)) appendField(text, later->name, trimmed(later->value));
    }
  }
  if (contentLength) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *contentLength).ptr;
    appendField(text, kContentLength,
                std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // HTTP/1.1 stays open unless told, HTTP/1.0 closes unless told.
  if (keepAlive != (version >= 11)) {
    appendField(text, kConnection, keepAlive ? kKeepAlive : kClose);
  }
  text += kLineEnd;
  return text;
}

std::string streamHead(const ServerResponse& response, unsigned version, bool chunked) {
  auto message = beastMessage(response, version);
  if (chunked) message.chunked(true);
  return headText(message);
}

}  // namespace brisel::http
