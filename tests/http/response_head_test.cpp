// A reply's head is written by hand for speed; these cases hold it to the bytes Beast's message
// and serializer made of the same reply before.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/server/response_head.hpp"

namespace brisel::http {
namespace {

namespace bhttp = boost::beast::http;

// The reply as the server wrote it with Beast: a message of the reply, its payload prepared
// (or, for a status without a body, its Content-Length removed), keep-alive set, serialized.
std::string beastReply(const ServerResponse& response, unsigned version, bool withBody,
                      bool keepAlive) {
  // The order of steps matters: the version and the fields have to be in place before keep_alive
  // edits Connection, since its default meaning differs between HTTP/1.0 and 1.1.
  bhttp::response<bhttp::string_body> message;
  message.version(version);
  message.result(static_cast<unsigned>(response.status));
  // insert adds a field next to others of the same name, ignoring case, instead of replacing them,
  // so Vary, vary and VARY come out together, each spelled as given.
  for (const auto& f : response.headers.all()) message.insert(f.name, f.value);
  if (withBody) {
    message.body() = response.body;
    // Sets Content-Length from the body's real size, so a handler's own "3" over the body "12345"
    // goes out as 5.
    message.prepare_payload();
  } else {
    // The 304 case brings its own length of 99, which must not reach the wire.
    message.erase(bhttp::field::content_length);
  }
  message.keep_alive(keepAlive);
  std::ostringstream text;
  text << message;
  return text.str();
}

struct Case {
  std::string name;
  int status;
  std::vector<Field> fields;
  std::string body;
};

// Each case runs four times, for both versions with keep-alive on and off, because the Connection
// field depends on both.
TEST(ResponseHead, MatchesBeastsFraming) {
  const std::vector<Case> cases = {
      {"plain", 200, {{"Content-Type", "application/json; charset=utf-8"}}, R"({"status":"ok"})"},
      {"no fields, empty body", 200, {}, ""},
      {"repeated names stay together", 204,
       {{"Vary", "Origin"}, {"Access-Control-Max-Age", "0"}, {"vary", "Accept"},
        {"X-A", "1"}, {"VARY", "Cookie"}, {"x-a", "2"}},
       ""},
      {"values trimmed, names as given", 404,
       {{"content-type", " \ttext/plain\t "}, {"X-Empty", "  "}, {"x-MiXeD", "a  b"}},
       "404 page not found"},
      {"unknown status", 299, {{"X-A", "1"}}, "x"},
      {"status without a body keeps no length", 304, {{"Content-Length", "99"}, {"ETag", "x"}},
       ""},
      {"handler's own length", 200, {{"content-length", "3"}, {"X-A", "1"}}, "12345"},
      {"handler's own connection tokens", 200,
       {{"Connection", "Upgrade, keep-alive"}, {"Upgrade", "x"}}, "ab"},
      {"handler's close", 200, {{"Connection", "close"}}, "ab"},
      {"handler's transfer codings", 200, {{"Transfer-Encoding", "gzip, chunked"}}, "ab"},
      {"large body", 201, {{"Content-Type", "text/plain"}}, std::string(123456, 'x')},
  };
  for (const auto& c : cases) {
    for (unsigned version : {10u, 11u}) {
      for (bool keepAlive : {false, true}) {
        SCOPED_TRACE(c.name + " HTTP/" + std::to_string(version) +
                     (keepAlive ? " keep-alive" : " close"));
        ServerResponse response;
        response.status = c.status;
        for (const auto& f : c.fields) response.headers.add(f.name, f.value);
        response.body = c.body;
        // For 204 and 304 the length is nullopt, not zero: a 200 with an empty body still
        // announces Content-Length: 0, while these two announce none.
        const bool withBody = c.status != 204 && c.status != 304;
        const auto length = withBody ? std::optional(c.body.size()) : std::nullopt;
        // replyHead gives only the head, so the body is appended here to compare with Beast's
        // whole text.
        EXPECT_EQ(replyHead(response, version, length, keepAlive) + (withBody ? c.body : ""),
                  beastReply(response, version, withBody, keepAlive));
      }
    }
  }
}

}  // namespace
}  // namespace brisel::http
