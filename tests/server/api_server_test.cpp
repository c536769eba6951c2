// The API server as the controller builds it, on port 0, called with libcurl and raw sockets.

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include <boost/json/parse.hpp>

#include "server/access_log.hpp"
#include "support/api_server.hpp"
#include "support/loopback.hpp"

namespace brisel::server {
namespace {

using testing::ApiServerTest;
using testing::fetch;
using testing::FetchOptions;
using testing::RawConnection;
using testing::Reply;

// Drives a running server over loopback and checks status, headers, body and the access records
// that requests leave behind. The ApiServer tests get a started server from their fixture, while
// the ServerLifecycle tests build their own, so that they can vary the order of Listen, Run and
// Shutdown. Records are reached through accessLogQueue(), a free function rather than part of the
// server object, so tests share that queue. A test that counts records therefore needs the queue
// emptied first, then makes its request, reads the reply and takes what was queued.
constexpr std::string_view kJSON = "application/json; charset=utf-8";

// Uses tryPop, which gives nothing on an empty queue and so ends the loop; pop would wait there
// for a record.
void drainAccessLog() {
  while (accessLogQueue().tryPop()) {
  }
}

// Takes the records queued so far, oldest first, without waiting for more. Callers rely on a
// request's record being in the queue by the time its reply has been read.
std::vector<AccessLog> takeAccessLog() {
  std::vector<AccessLog> records;
  while (auto record = accessLogQueue().tryPop()) records.push_back(std::move(*record));
  return records;
}

// The server as the controller builds it, here without any provider or model.
class ApiServer : public ApiServerTest {
 protected:
  void SetUp() override {
    // Records left by an earlier test would spoil the counts, and
    // FullQueueDropsTheRecordButServesTheRequest needs every slot free when it starts.
    drainAccessLog();
    startBare();
    // Every URL and raw connection below needs the port the system picked. A fatal failure here
    // keeps the test body from running.
    ASSERT_NE(port, 0);
  }
};

TEST_F(ApiServer, FixedRepliesByteForByte) {
  struct Case {
    std::string target;
    long status;
    std::string contentType;
    std::string body;
  };
  // A discipline is matched by its exact code: shuxue is accepted, but Shuxue and the
  // percent-encoded display name 数学 are refused with the decoded value in the message. A missing
  // parameter and an empty one get the same error.
  const std::vector<Case> cases = {
      {"/health", 200, std::string(kJSON), R"({"status":"ok"})"},
      {"/ping", 200, std::string(kJSON), R"({"message":"pong"})"},
      {"/api/llm/ocr_type_list", 200, std::string(kJSON),
       R"([{"code":"","name":"默认","description":"普通文字识别"},)"
       R"({"code":"only_topic","name":"仅题干","description":"只识别题目题干"},)"
       R"({"code":"ck2","name":"数学CK2","description":"数学内容识别，双$$包裹"},)"
       R"({"code":"latex","name":"LaTeX","description":"LaTeX格式，单$包裹"},)"
       R"({"code":"html","name":"HTML","description":"HTML格式，含样式标注"},)"
       R"({"code":"zyb","name":"作业帮","description":"作业帮格式，\\mathrm单位，\\dfrac分数"}])"},
      {"/api/llm/topic_type_list?discipline=shuxue", 200, std::string(kJSON),
       R"(["问答","单选","填空","计算题","解方程","简便计算","证明题"])"},
      {"/api/llm/topic_type_list?discipline=yingyu", 200, std::string(kJSON),
       R"(["单选","填空","判断题","阅读问答","阅读判断","阅读选择","任务型阅读","补全-内容",)"
       R"("补全-选项","连词成句","排序","连线题"])"},
      {"/api/llm/topic_type_list", 400, std::string(kJSON), R"({"error":"缺少 discipline 参数"})"},
      {"/api/llm/topic_type_list?discipline=", 400, std::string(kJSON),
       R"({"error":"缺少 discipline 参数"})"},
      {"/api/llm/topic_type_list?discipline=%E6%95%B0%E5%AD%A6", 400, std::string(kJSON),
       R"({"error":"不支持的学科: 数学"})"},
      {"/api/llm/topic_type_list?discipline=Shuxue", 400, std::string(kJSON),
       R"({"error":"不支持的学科: Shuxue"})"},
      {"/api/llm/topic_type_list?discipline=%3Cb%3E", 400, std::string(kJSON),
       R"({"error":"不支持的学科: \u003cb\u003e"})"},
      {"/api/llm/run/x", 404, "text/plain", "404 page not found"},
      {"/nowhere", 404, "text/plain", "404 page not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = fetch(url(c.target));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), c.contentType);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_FALSE(reply.header("X-LLM-Success"));
  }
}

TEST_F(ApiServer, DisciplineListNamesTheNineSubjectsInAnyOrder) {
  Reply reply = fetch(url("/api/llm/discipline_list"));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), kJSON);
  std::set<std::pair<std::string, std::string>> got;
  const boost::json::value list = boost::json::parse(reply.body);
  for (const auto& entry : list.as_array()) {
    const auto& object = entry.as_object();
    // With exactly two keys and code in front, name has to be the second, since at() below throws
    // if it is missing.
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(std::string(object.begin()->key()), "code");  // key order: code, name
    got.emplace(std::string(object.at("code").as_string()),
                std::string(object.at("name").as_string()));
  }
  const std::set<std::pair<std::string, std::string>> want = {
      {"shuxue", "数学"}, {"yuwen", "语文"},    {"wuli", "物理"},
      {"huaxue", "化学"}, {"shengwu", "生物"},  {"yingyu", "英语"},
      {"zhengzhi", "政治"}, {"lishi", "历史"}, {"dili", "地理"},
  };
  EXPECT_EQ(got, want);
}

TEST_F(ApiServer, CrossOriginPolicy) {
  const std::string foreign = "http://tools.example.test:3000";
  const std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    // Unset for the cross-origin POST, which carries no body: that row pins the headers and leaves
    // the handler's status open.
    std::optional<long> status;
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // empty: none of them
    bool recorded;
  };
  // An empty list means the header must be absent, so this also checks that a preflight reply
  // exposes no headers.
  const std::vector<std::pair<std::string, std::vector<std::string>>> preflight = {
      {"Access-Control-Allow-Origin", {foreign}},
      {"Access-Control-Allow-Credentials", {"true"}},
      {"Access-Control-Allow-Methods", {"GET,POST,PUT,DELETE,OPTIONS"}},
      {"Access-Control-Allow-Headers", {"Origin,Content-Type,Authorization,X-Ovk-Key"}},
      {"Access-Control-Max-Age", {"0"}},
      {"Access-Control-Expose-Headers", {}},
      {"Vary", {"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}},
  };
  // The reply names the caller's origin because browsers refuse a wildcard together with
  // credentials. Vary: Origin then keeps a cache from handing one origin's reply to another.
  const std::vector<std::pair<std::string, std::vector<std::string>>> simple = {
      {"Access-Control-Allow-Origin", {foreign}},
      {"Access-Control-Allow-Credentials", {"true"}},
      {"Access-Control-Expose-Headers", {"Content-Length"}},
      {"Access-Control-Allow-Methods", {}},
      {"Access-Control-Max-Age", {}},
      {"Vary", {"Origin"}},
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> none = {
      {"Access-Control-Allow-Origin", {}},
      {"Access-Control-Allow-Credentials", {}},
      {"Access-Control-Expose-Headers", {}},
      {"Vary", {}},
  };
  // A foreign Origin on OPTIONS is answered before routing: 204 even for /nowhere, and no access
  // record. OPTIONS from the same origin, or with no Origin, goes on to the router, gets 404 and
  // is recorded. The scheme does not matter for the same origin, as the https row shows against a
  // server spoken to over http.
  const std::vector<Case> cases = {
      {"preflight to a route", "OPTIONS", "/api/llm/rewrite",
       {"Origin: " + foreign, "Access-Control-Request-Method: POST"}, 204, preflight, false},
      {"preflight to an unknown path", "OPTIONS", "/nowhere", {"Origin: " + foreign}, 204,
       preflight, false},
      {"cross-origin POST", "POST", "/api/llm/rewrite", {"Origin: " + foreign}, std::nullopt,
       simple, true},
      {"cross-origin GET", "GET", "/health", {"Origin: " + foreign}, 200, simple, true},
      {"same origin over http", "GET", "/health", {"Origin: http://" + own}, 200, none, true},
      {"same origin over https", "OPTIONS", "/health", {"Origin: https://" + own}, 404, none, true},
      {"no origin", "OPTIONS", "/health", {}, 404, none, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drainAccessLog();
    Reply reply = fetch(url(c.target), FetchOptions{c.method, c.headers, std::nullopt});
    if (c.status) {
      EXPECT_EQ(reply.status, *c.status);
    }
    if (reply.status == 204) {
      EXPECT_EQ(reply.body, "");
    }
    for (const auto& [name, values] : c.expected) EXPECT_EQ(reply.all(name), values) << name;
    EXPECT_EQ(takeAccessLog().size(), c.recorded ? 1u : 0u);
  }
}

TEST_F(ApiServer, AccessRecordFields) {
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    std::string path;
    int status;
    std::string clientIP;
  };
  // The path is recorded decoded but the query as sent, so /no%20where?q=a%20b&x becomes /no
  // where?q=a%20b&x, and a bare trailing ? disappears. The client address is the first entry of
  // X-Forwarded-For, then X-Real-IP if that entry is not an address (unknown), then the peer's own
  // address.
  const std::vector<Case> cases = {
      {"/health?probe=1", {}, "/health?probe=1", 200, "127.0.0.1"},
      {"/health?", {}, "/health", 200, "127.0.0.1"},
      {"/no%20where?q=a%20b&x", {}, "/no where?q=a%20b&x", 404, "127.0.0.1"},
      {"/ping", {"X-Forwarded-For: 203.0.113.7, 10.0.0.1"}, "/ping", 200, "203.0.113.7"},
      {"/ping", {"X-Real-IP: 198.51.100.2"}, "/ping", 200, "198.51.100.2"},
      {"/ping", {"X-Forwarded-For: 203.0.113.7", "X-Real-IP: 198.51.100.2"}, "/ping", 200,
       "203.0.113.7"},
      {"/ping", {"X-Forwarded-For: unknown", "X-Real-IP: 198.51.100.2"}, "/ping", 200,
       "198.51.100.2"},
      {"/ping", {"X-Forwarded-For: 2001:db8::1"}, "/ping", 200, "2001:db8::1"},
  };
  const std::regex clock(R"(\d\d:\d\d:\d\d)");
  // regex_match has to cover the whole text, so 0.1ms passes and 0.12ms does not.
  const std::regex duration(R"(\d+\.\dms)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    drainAccessLog();
    RawConnection connection(port);
    std::string request = "GET " + c.target + " HTTP/1.1\r\nHost: api.test\r\n";
    for (const auto& h : c.headers) request += h + "\r\n";
    connection.send(request + "\r\n");
    // The reply has to be read before the records are taken, because takeAccessLog does not wait
    // for the server to catch up.
    connection.readResponse();
    auto records = takeAccessLog();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records.front();
    EXPECT_EQ(record.method, "GET");
    EXPECT_EQ(record.path, c.path);
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.client_ip, c.clientIP);
    EXPECT_TRUE(std::regex_match(record.time, clock)) << record.time;
    EXPECT_TRUE(std::regex_match(record.duration, duration)) << record.duration;
  }
}

TEST_F(ApiServer, ProbesLeaveNoRecordAndErrorRepliesLeaveTheirBody) {
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::string> headers;
    bool recorded;
    bool withBody;  // the record's error is the reply's body
  };
  // Only the value 1 suppresses the record here; a probe header of 0 is recorded like any other
  // request.
  const std::vector<Case> cases = {
      {"a panel probe", "/health", {"X-Brisel-Probe: 1"}, false, false},
      {"another probe value", "/health", {"X-Brisel-Probe: 0"}, true, false},
      {"a success", "/ping", {}, true, false},
      {"an error reply", "/nowhere", {}, true, true},
      {"a refused body", "/api/llm/rewrite", {"Content-Type: application/json"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drainAccessLog();
    FetchOptions options{"GET", c.headers, std::nullopt};
    // The /api/ row becomes a POST whose body is a lone brace, truncated JSON that the handler
    // must refuse. The other rows stay GETs without a body.
    if (c.target.starts_with("/api/")) options = FetchOptions{"POST", c.headers, std::string("{")};
    Reply reply = fetch(url(c.target), options);
    auto records = takeAccessLog();
    ASSERT_EQ(records.size(), c.recorded ? 1u : 0u);
    if (!c.recorded) continue;
    if (c.withBody) {
      EXPECT_GE(reply.status, 400);
      EXPECT_FALSE(reply.body.empty());
      // The record holds the whole body as sent, be it the plain text of the 404 or the JSON of a
      // refusal.
      EXPECT_EQ(records[0].error, reply.body);
    } else {
      EXPECT_EQ(records[0].error, "");
    }
  }
}

TEST_F(ApiServer, FullQueueDropsTheRecordButServesTheRequest) {
  for (int i = 0; i < static_cast<int>(AccessLogQueue::kCapacity); ++i) {
    AccessLog filler;
    filler.path = "/filler/" + std::to_string(i);
    // Each offer must succeed, or the queue would not be exactly full when /ping arrives.
    ASSERT_TRUE(accessLogQueue().offer(std::move(filler)));
  }
  Reply reply = fetch(url("/ping"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"message":"pong"})");
  auto records = takeAccessLog();
  ASSERT_EQ(records.size(), AccessLogQueue::kCapacity);
  // The last filler is still at the back, so the new record was dropped and did not push out the
  // oldest. The 99 follows from a capacity of 100 and has to change with it.
  EXPECT_EQ(records.back().path, "/filler/99");
}

TEST_F(ApiServer, ShutdownClosesIdleKeepAliveConnections) {
  RawConnection idle(port);
  idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  // Reading the full reply leaves the connection idle but open, as HTTP/1.1 keeps it alive by
  // default. Only then does the shutdown below meet an idle connection and not a request in
  // progress.
  EXPECT_NE(idle.readResponse().find(R"({"status":"ok"})"), std::string::npos);
  // Succeeds rather than running into its time limit, and the idle client sees the close.
  EXPECT_TRUE(server->Shutdown(Context::background()));
  EXPECT_EQ(idle.readToEnd(), "");
}

TEST(ServerLifecycle, ShutdownBeforeRunLeavesNoListener) {
  auto server = testing::newBareServer();
  ASSERT_TRUE(server->Shutdown(Context::background()));
  // Run has to notice the earlier shutdown and return at once with server_closed; if it began
  // serving, this call would block the test.
  auto run = server->Run();
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().is(ErrorKind::server_closed));
  EXPECT_EQ(server->LocalPort(), 0);
}

TEST(ServerLifecycle, RunReturnsServerClosedAfterShutdown) {
  auto server = testing::newBareServer();
  // Listening before the thread starts makes the port known here and lets the system queue a
  // connection that arrives before Run accepts it, so no sleep is needed.
  ASSERT_TRUE(server->Listen());
  auto port = server->LocalPort();
  auto running = std::async(std::launch::async, [&] { return server->Run(); });
  // A reply proves that Run is serving, so the shutdown below ends a running server and not one
  // yet to start, which is the case of the test above.
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(port) + "/ping").status, 200);
  ASSERT_TRUE(server->Shutdown(Context::background()));
  auto run = running.get();
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().is(ErrorKind::server_closed));
}

TEST(ServerLifecycle, SecondServerOnABusyPortFailsWithTheBindError) {
  auto first = testing::newBareServer();
  ASSERT_TRUE(first->Listen());
  int port = first->LocalPort();
  auto second = testing::newBareServer(port);
  // Without a prior Listen, Run opens the listener itself, so the bind error comes back from Run.
  // The first server has to hold the port until then.
  auto run = second->Run();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(),
            "listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: Address already in use");
  // Shutdown also succeeds on a server that listened but never ran.
  EXPECT_TRUE(first->Shutdown(Context::background()));
}

}  // namespace
}  // namespace brisel::server
