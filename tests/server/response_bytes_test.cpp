// The exact bytes the API server answers with, status line to last body byte, for the kinds of
// reply it writes without streaming: plain and cross-origin, refused and failed, HTTP/1.0 and
// 1.1, kept alive or closed, HEAD. Clients and proxies parse these; any change of order, case,
// spacing or framing shows here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/access_log.hpp"
#include "support/api_server.hpp"
#include "support/loopback.hpp"

namespace brisel::server {
namespace {

using testing::RawConnection;

// One exchange in raw bytes. The reply is read until the server closes, so the last request has to
// bring that close about: with Connection: close, as HTTP/1.0 without keep-alive, or by being
// unreadable. A case that leaves the connection open gives the read no end.
struct Case {
  std::string name;
  std::string requests;  // sent at once; the last one ends the connection
  std::string replies;   // everything the server sends until it closes
};

class ResponseBytes : public testing::ApiServerTest {
 protected:
  // The queue comes from a free function and is not a member of this fixture, so whatever is left
  // in it would still be there for a later test. It is emptied before the base class takes its own
  // things down.
  void TearDown() override {
    while (accessLogQueue().tryPop()) {
    }
    ApiServerTest::TearDown();
  }

  // Each case gets its own connection, so a close in one cannot disturb the next. The ASSERT
  // inside returns from this helper alone: a failed send skips the remaining cases but not the
  // rest of the calling test.
  void expectReplies(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      RawConnection connection(port);
      ASSERT_TRUE(connection.send(c.requests));
      // Comparing the whole read also catches surplus bytes, such as a body after a HEAD reply or
      // a second reply that nobody asked for.
      EXPECT_EQ(connection.readToEnd(), c.replies);
    }
  }
};

// Both constants carry their own line end, so they can be joined and handed to request() as they
// are.
constexpr std::string_view kOrigin = "Origin: http://page.example\r\n";
constexpr std::string_view kClose = "Connection: close\r\n";

// Adds the Host line and the blank line that ends the head: request("GET /ping HTTP/1.1", kClose)
// gives the request line, "Host: x", "Connection: close" and an empty line. Fields must end in
// CRLF, or the blank line is lost. A body is appended by the caller, and the HTTP/1.0 cases are
// written out by hand because they send no Host.
std::string request(std::string_view head, std::string_view fields = {}) {
  return std::string(head) + "\r\nHost: x\r\n" + std::string(fields) + "\r\n";
}

TEST_F(ResponseBytes, OpenService) {
  startBare();
  // The head stops before its blank line, which the case using it adds together with the body. 15
  // is the byte length of {"status":"ok"}.
  const std::string health =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
      "Content-Length: 15\r\n";
  // Lengths count UTF-8 bytes, not characters: the four Chinese characters in the refused body
  // make 12 of its 115. The HEAD reply announces 18 bytes and sends none. Under HTTP/1.0 a kept
  // connection is stated in the reply, while under 1.1 it is the closing one that is stated.
  expectReplies({
      {"kept alive, then closed",
       request("GET /health HTTP/1.1") + request("GET /ping HTTP/1.1", kClose),
       health + "\r\n{\"status\":\"ok\"}" +
           "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Content-Length: 18\r\nConnection: close\r\n\r\n{\"message\":\"pong\"}"},
      {"HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 15\r\n\r\n{\"status\":\"ok\"}"},
      {"HTTP/1.0 kept alive",
       "GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /health HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 15\r\nConnection: keep-alive\r\n\r\n{\"status\":\"ok\"}"
       "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 15\r\n\r\n{\"status\":\"ok\"}"},
      {"HEAD", request("HEAD /health HTTP/1.1", kClose),
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
       "Content-Length: 18\r\nConnection: close\r\n\r\n"},
      {"not found", request("GET /nowhere?q=1 HTTP/1.1", kClose),
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
       "Content-Length: 18\r\nConnection: close\r\n\r\n404 page not found"},
      {"cross-origin", request("GET /health HTTP/1.1", std::string(kOrigin) + std::string(kClose)),
       "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Credentials: true\r\n"
       "Access-Control-Expose-Headers: Content-Length\r\nVary: Origin\r\n"
       "Access-Control-Allow-Origin: http://page.example\r\n"
       "Content-Type: application/json; charset=utf-8\r\nContent-Length: 15\r\n"
       "Connection: close\r\n\r\n{\"status\":\"ok\"}"},
      {"preflight",
       request("OPTIONS /api/llm/run/x HTTP/1.1", std::string(kOrigin) + std::string(kClose)),
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Credentials: true\r\n"
       "Access-Control-Allow-Methods: GET,POST,PUT,DELETE,OPTIONS\r\n"
       "Access-Control-Allow-Headers: Origin,Content-Type,Authorization,X-Ovk-Key\r\n"
       "Access-Control-Max-Age: 0\r\nVary: Origin\r\nVary: Access-Control-Request-Method\r\n"
       "Vary: Access-Control-Request-Headers\r\n"
       "Access-Control-Allow-Origin: http://page.example\r\nConnection: close\r\n\r\n"},
      {"unreadable request", "GARBAGE\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 15\r\nConnection: close\r\n\r\n400 Bad Request"},
      {"refused body",
       request("POST /api/llm/rewrite HTTP/1.1",
               "Content-Length: 2\r\nConnection: close\r\n") + "{}",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 115\r\nConnection: close\r\n\r\n{\"error\":\"参数错误: Key: "
       "'RewriteRequest.Text' Error:Field validation for 'Text' failed on the 'required' tag\"}"},
  });
}

TEST_F(ResponseBytes, GuardedService) {
  testing::ProviderSetup setup;
  setup.service.api_key_required = true;
  setup.service.access_key = "bench-key";
  // This is the origin kOrigin sends, so the preflight below passes while other.example is
  // refused.
  setup.service.allowed_origins = {"http://page.example"};
  start(setup);
  // The health route and the preflight answer without a key, yet an unlisted origin is refused
  // even on the health route, and that 403 carries no Access-Control fields. Compared with the
  // open service, the preflight lists X-API-Key as well, and it grants the private network because
  // the request asks for it.
  expectReplies({
      {"no key", request("GET /ping HTTP/1.1", kClose),
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\n"
       "Content-Type: application/json; charset=utf-8\r\nContent-Length: 53\r\n"
       "Connection: close\r\n\r\n{\"error\":\"未授权: 缺少或错误的访问密钥\"}"},
      {"health needs no key", request("GET /health HTTP/1.1", kClose),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 15\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}"},
      {"unlisted origin",
       request("GET /health HTTP/1.1", "Origin: http://other.example\r\nConnection: close\r\n"),
       "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 53\r\nConnection: close\r\n\r\n"
       "{\"error\":\"禁止访问: 来源不在允许列表中\"}"},
      {"preflight asking for the private network",
       request("OPTIONS /api/llm/run/x HTTP/1.1",
               std::string(kOrigin) +
                   "Access-Control-Request-Private-Network: true\r\nConnection: close\r\n"),
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Credentials: true\r\n"
       "Access-Control-Allow-Methods: GET,POST,PUT,DELETE,OPTIONS\r\n"
       "Access-Control-Allow-Headers: Origin,Content-Type,Authorization,X-Ovk-Key,X-API-Key\r\n"
       "Access-Control-Max-Age: 0\r\nVary: Origin\r\nVary: Access-Control-Request-Method\r\n"
       "Vary: Access-Control-Request-Headers\r\n"
       "Access-Control-Allow-Origin: http://page.example\r\n"
       "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\n\r\n"},
  });
}

}  // namespace
}  // namespace brisel::server
