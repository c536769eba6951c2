// Whatever a client sends, the server answers what it can and keeps serving.

#include <gtest/gtest.h>

#include "server/access_log.hpp"
#include "support/api_server.hpp"
#include "support/loopback.hpp"

namespace brisel::server {
namespace {

using testing::RawConnection;

// Sends malformed, oversized, truncated and pipelined requests over raw sockets, where the test
// controls each byte and the moment of hanging up. Each test starts its own bare server in SetUp.
// After a refused or abandoned request, expectStillServing asks for /health on a new connection,
// so damage that outlasts the bad connection shows up under the case that caused it. The remaining
// tests check that unusual but valid requests are answered, and that replies stay in step on a
// reused connection.
class BadInput : public testing::ApiServerTest {
 protected:
  void SetUp() override { startBare(); }

  void expectStillServing() {
    RawConnection probe(port);
    probe.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(probe.readResponse().find(R"({"status":"ok"})"), std::string::npos);
  }
};

TEST_F(BadInput, RefusedRequestsGetAStatusAndTheConnectionCloses) {
  struct Case {
    std::string name;
    std::string request;
    std::string statusLine;  // empty: the connection just closes
  };
  // 71,680 bytes of value, which must stay above the server's header limit for the 431 case to
  // hold.
  const std::string hugeHeader = "X-Filler: " + std::string(70 * 1024, 'a') + "\r\n";
  // The oversized body declares 40,000,000 bytes but sends one, so the 413 has to come from the
  // declared length without waiting for the rest. Two Host fields are refused even when they are
  // equal and even in HTTP/1.0, where none is required. Any coding besides chunked gives 501, also
  // when chunked comes last.
  const std::vector<Case> cases = {
      {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad header", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"oversized header", "GET / HTTP/1.1\r\nHost: x\r\n" + hugeHeader + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"oversized body", "POST /api/llm/ocr HTTP/1.1\r\nHost: x\r\nContent-Length: 40000000\r\n\r\n{",
       "HTTP/1.1 413 Payload Too Large"},
      {"bad chunk", "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two Host fields", "GET /health HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two Host fields in HTTP/1.0", "GET /health HTTP/1.0\r\nHost: x\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a coding other than chunked",
       "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       "HTTP/1.1 501 Not Implemented"},
      {"chunked after another coding",
       "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port);
    connection.send(c.request);
    // Returns once the server closes the connection, so this read checks the close itself and the
    // header below checks that it was announced.
    auto reply = connection.readToEnd();
    EXPECT_TRUE(reply.starts_with(c.statusLine + "\r\n")) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    expectStillServing();
  }
}

// An HTTP/1.0 request may go without Host, and a body in "chunked" alone is read as before (the
// handler's own refusal of its "{}" shows it got the body).
TEST_F(BadInput, RequestsServedAsBefore) {
  struct Case {
    std::string request;
    std::string statusLine;
    std::string bodyPart;
  };
  // The HTTP/1.0 connection closes by default, while the HTTP/1.1 request has to ask for it, or
  // readToEnd would wait on a connection kept alive. The capital in Chunked checks that the
  // coding's name is matched without regard to case.
  const std::vector<Case> cases = {
      {"GET /health HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", R"({"status":"ok"})"},
      {"POST /api/llm/rewrite HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n"
       "Connection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "参数错误: Key: 'RewriteRequest."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection connection(port);
    connection.send(c.request);
    auto reply = connection.readToEnd();
    EXPECT_TRUE(reply.starts_with(c.statusLine + "\r\n")) << reply;
    EXPECT_NE(reply.find(c.bodyPart), std::string::npos) << reply;
  }
}

TEST_F(BadInput, ClientsHangingUpMidRequest) {
  // The cuts fall in the request line, in the headers, in a counted body (6 of 100 bytes sent) and
  // inside a chunk (2 of 5).
  const std::vector<std::string> partial = {
      "GET /hea",
      "GET /health HTTP/1.1\r\nHost: x\r\n",
      "POST /api/llm/ocr HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"imag",
      "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
  };
  for (const auto& request : partial) {
    SCOPED_TRACE(request);
    {
      // The inner block ends this connection before the probe runs, so the server has a hang-up to
      // deal with and not just a slow client.
      RawConnection connection(port);
      connection.send(request);
    }
    expectStillServing();
  }
}

TEST_F(BadInput, TenThousandRequestsOnOneKeepAliveConnection) {
  RawConnection connection(port);
  constexpr int kBatches = 100;
  constexpr int kPerBatch = 100;  // pipelined: a batch is sent before any reply is read
  std::string batch;
  for (int i = 0; i < kPerBatch; ++i) batch += "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  int answered = 0;
  for (int b = 0; b < kBatches; ++b) {
    // Batches of 3,100 bytes keep the unread replies few; sending all 10,000 requests first could
    // fill the socket buffers and block both sides.
    ASSERT_TRUE(connection.send(batch));
    for (int i = 0; i < kPerBatch; ++i) {
      auto reply = connection.readResponse();
      // Fatal, because after one wrong reply the rest of the stream can no longer be matched to
      // its requests.
      ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
      ASSERT_TRUE(reply.ends_with(R"({"message":"pong"})"));
      ++answered;
    }
  }
  EXPECT_EQ(answered, kBatches * kPerBatch);
  // Leaves the shared queue empty for the next test that counts records.
  while (accessLogQueue().tryPop()) {
  }
}

TEST_F(BadInput, ExpectContinueAndHeadAreHonoured) {
  RawConnection connection(port);
  connection.send(
      "POST /api/llm/nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  // The interim reply must arrive while the body is still held back, so it is read before the two
  // bytes are sent.
  EXPECT_EQ(connection.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send("{}");
  EXPECT_TRUE(connection.readResponse().starts_with("HTTP/1.1 404 Not Found\r\n"));
  connection.send("HEAD /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
  // Reads the headers only: a HEAD reply announces the 18 bytes of "404 page not found" but does
  // not send them.
  auto head = connection.readUntil("\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 18"), std::string::npos) << head;
  // No body followed the HEAD reply: the next reply starts right away.
  connection.send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  // Any stray body bytes from the HEAD reply would come before this status line and fail the
  // match.
  EXPECT_TRUE(connection.readResponse().starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace brisel::server
