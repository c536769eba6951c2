// The control bridge: who may call, the call envelope, the event stream's delivery rules.

#include <sys/socket.h>
#include <unistd.h>

#include "app/bindings.hpp"
#include "host_fixture.hpp"
#include "support/loopback.hpp"

namespace brisel::app::testing {
namespace {

using BridgeTest = HostTest;

// One request the bridge must turn away. The name goes into the failure trace, and status is the
// exact code expected.
struct Refusal {
  std::string name;
  std::string method;
  std::string path;
  std::vector<std::string> headers;  // besides Host, which is right unless given here
  long status;
};

TEST_F(BridgeTest, RefusesCallersWithoutTheTokenOrWithAnotherHost) {
  const std::string token = "X-Brisel-Token: " + bridge->token();
  const std::string port = std::to_string(bridgePort());
  std::string wrongToken = bridge->token();
  // Changes just the last character, so the token keeps its length and differs in one place. A
  // final '0' becomes '1' and any other character becomes '0', which guarantees a difference
  // whatever the token ends with.
  wrongToken.back() = wrongToken.back() == '0' ? '1' : '0';
  // Each row has one thing wrong, so a 403 can be put down to it: the rows with a foreign Host
  // that aim at the bridge's own paths carry the right token. The page row has no token because
  // the page needs none, which leaves its Host as the sole ground for refusal.
  const std::vector<Refusal> cases = {
      {"call without token", "POST", "/bridge/call", {}, 403},
      {"call with wrong token", "POST", "/bridge/call", {"X-Brisel-Token: " + wrongToken}, 403},
      {"call with short token", "POST", "/bridge/call", {"X-Brisel-Token: abc"}, 403},
      {"call from another site's name",
       "POST",
       "/bridge/call",
       {token, "Host: attacker.example:" + port},
       403},
      {"call to another port", "POST", "/bridge/call", {token, "Host: 127.0.0.1:1"}, 403},
      {"call without a port", "POST", "/bridge/call", {token, "Host: localhost"}, 403},
      {"events without token", "GET", "/bridge/events", {}, 403},
      {"events with wrong token", "GET", "/bridge/events", {"X-Brisel-Token: " + wrongToken}, 403},
      {"events from another site's name",
       "GET",
       "/bridge/events",
       {token, "Host: attacker.example:" + port},
       403},
      {"page from another site's name", "GET", "/", {"Host: attacker.example:" + port}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FetchOptions options{.method = c.method, .headers = c.headers};
    // GetPort is a call that would succeed, so nothing but the caller's token or Host can explain
    // the refusal.
    if (c.method == "POST") options.body = R"({"method":"GetPort","args":[]})";
    auto reply = fetch(bridgeURL(c.path), options);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // 8080 is the port a fresh host answers to GetPort. Finding it in the reply would mean the
    // method ran and its result got out despite the status.
    EXPECT_FALSE(reply.body.find("8080") != std::string::npos) << reply.body;
  }
}

TEST_F(BridgeTest, AcceptsBothLoopbackNamesWithItsPort) {
  // The third spelling shows that the host name is compared without regard to letter case.
  for (std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
    SCOPED_TRACE(host);
    // The body leaves out "args" altogether, which counts as an empty list and not as a malformed
    // envelope.
    auto reply = fetch(bridgeURL("/bridge/call"),
                       {.method = "POST",
                        .headers = {"X-Brisel-Token: " + bridge->token(),
                                    "Host: " + host + ":" + std::to_string(bridgePort())},
                        .body = R"({"method":"GetPort"})"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"result":8080})");
  }
}

// The status tells whether a method was reached. A method that ran answers 200 even when it
// failed, with its failure under "error"; an unknown name answers 404, and a body that is not a
// proper envelope answers 400.
TEST_F(BridgeTest, AnswersTheEnvelopeForResultsErrorsAndUnknownMethods) {
  struct Case {
    std::string name;
    std::string body;
    long status;
    // The exact body expected. Empty means that the wording is left open and just the shape of the
    // error is checked.
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"result", R"({"method":"GetPort","args":[]})", 200, R"({"result":8080})"},
      {"no result", R"({"method":"StopService","args":[]})", 200, R"({"result":null})"},
      {"method error", R"({"method":"SavePort","args":[0]})", 200,
       R"({"error":"端口范围必须在 1-65535 之间"})"},
      {"unknown method", R"({"method":"Shutdown","args":[]})", 404,
       R"({"error":"unknown method: Shutdown"})"},
      {"not JSON", "method=GetPort", 400, ""},
      {"no method", R"({"args":[]})", 400, ""},
      {"args not a list", R"({"method":"GetPort","args":{}})", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = fetch(bridgeURL("/bridge/call"),
                       {.method = "POST",
                        .headers = {"X-Brisel-Token: " + bridge->token()},
                        .body = c.body});
    EXPECT_EQ(reply.status, c.status);
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.body, c.reply);
    } else {
      // Must be an ASSERT, since as_object() on the next line throws when the reply is not a JSON
      // object.
      ASSERT_TRUE(reply.json.is_object()) << reply.body;
      EXPECT_TRUE(reply.json.as_object().at("error").is_string());
    }
  }
}

// Bound methods and engine methods are found through two separate lookups, and both match the name
// exactly: "StartService" is found, "startService" is not. Renaming a method therefore breaks the
// page that calls it.
TEST_F(BridgeTest, ServesEveryBoundMethodByItsName) {
  for (std::string name :
       {"GetProviderTypes", "GetConfig", "SaveProviders", "GetPort", "SavePort", "CheckPort",
        "GetSettings", "SaveSettings", "CancelTest", "GetServiceStatus", "StartService",
        "StopService"}) {
    EXPECT_NE(findBoundMethod(name), nullptr) << name;
  }
  EXPECT_NE(findEngineMethod("TestProvider"), nullptr);
  EXPECT_NE(findEngineMethod("ListModels"), nullptr);
  EXPECT_EQ(findBoundMethod("startService"), nullptr);
  EXPECT_EQ(findEngineMethod("testProvider"), nullptr);
}

TEST_F(BridgeTest, ServesThePageWithoutToken) {
  auto page = fetch(bridgeURL("/"));
  // Whatever the build embedded: the page, or nothing at all.
  EXPECT_TRUE(page.status == 200 || page.status == 404) << page.status;
  // An asset that does not exist answers 404 rather than falling back to the page.
  EXPECT_EQ(fetch(bridgeURL("/assets/none.js")).status, 404);
}

// The first wait matters: it proves that the 9101 entry has gone out before the second subscriber
// joins. Without it the entry could still be on its way and reach the late subscriber by right.
TEST_F(BridgeTest, ASubscriberReceivesOnlyWhatIsSentAfterItSubscribed) {
  auto early = subscribe();
  ASSERT_TRUE(call("SavePort", {9101}).is_null());
  ASSERT_TRUE(early->waitForLog("端口配置已保存: 9101"));

  auto late = subscribe();
  ASSERT_TRUE(call("SavePort", {9102}).is_null());
  ASSERT_TRUE(late->waitForLog("端口配置已保存: 9102"));
  ASSERT_TRUE(early->waitForLog("端口配置已保存: 9102"));

  // Waiting for 9102 first gives an earlier entry the time to show up, so its absence from the
  // list means something.
  for (const auto& event : late->events()) {
    EXPECT_NE(event.data.at("message").as_string(), "端口配置已保存: 9101");
  }
}

TEST_F(BridgeTest, LogEventsCarryTheEntry) {
  auto events = subscribe();
  ASSERT_TRUE(call("SavePort", {9103}).is_null());
  auto entry = events->waitForLog("端口配置已保存: 9103");
  ASSERT_TRUE(entry);
  const auto& data = entry->data.as_object();
  ASSERT_EQ(data.size(), 3u);
  // Boost.JSON objects keep the order of insertion, so walking the iterator also fixes the order
  // of the keys: time, level, message. The checks share one iterator and must stay in this order.
  auto it = data.begin();
  EXPECT_EQ(it->key(), "time");
  EXPECT_EQ(it->value().as_string().size(), 8u);  // HH:MM:SS
  EXPECT_EQ((++it)->key(), "level");
  EXPECT_EQ(it->value().as_string(), "info");
  EXPECT_EQ((++it)->key(), "message");
}

// The first of two Host fields must not speak for the request.
TEST_F(BridgeTest, TwoHostFieldsAreRefused) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridgePort()) + "\r\n";
  brisel::testing::RawConnection connection(bridgePort());
  // Written as raw bytes to control both Host fields and their order. The first one is right, so a
  // server that looked no further would serve the page.
  connection.send("GET / HTTP/1.1\r\n" + host + "Host: attacker.example\r\n\r\n");
  auto reply = connection.readToEnd();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
}

TEST_F(BridgeTest, ASubscriberThatDoesNotReadNeverHoldsUpTheHost) {
  // Asks for the stream and never reads it, with a small receive window.
  const std::string request =
      "GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridgePort()) +
      "\r\nX-Brisel-Token: " + bridge->token() + "\r\n\r\n";
  int stalled = openRequest(bridgePort(), request, 4096);
  ASSERT_GE(stalled, 0);
  // Joins before the flood, so this subscriber has to get through it beside the stalled one.
  auto reading = subscribe();

  // Far more than the socket buffers and the subscriber's queue hold.
  auto sink = bridge->eventSink();
  const std::string bulk(8 * 1024, 'x');
  // Sends 2000 messages of 8 KiB, about 16 MB for each subscriber. The sink is called on the
  // test's own thread, so a send that waited for the stalled reader would hang the loop right
  // here.
  for (int i = 0; i < 2000; ++i) sink("log", bj::object{{"message", bulk}});

  // The flood itself is not counted on arrival. What is required is that a call still gets its
  // answer and that the reading subscriber still sees a later entry.
  ASSERT_TRUE(call("SavePort", {9104}).is_null());
  EXPECT_TRUE(reading->waitForLog("端口配置已保存: 9104"));
  ::close(stalled);
}

TEST_F(BridgeTest, EndsTheStreamsOfGoneSubscribers) {
  { auto gone = subscribe(); }
  // The host goes on sending to the others.
  auto staying = subscribe();
  // The first stream was shut down and closed when its block ended, so this entry is sent after a
  // subscriber has vanished without notice.
  ASSERT_TRUE(call("SavePort", {9105}).is_null());
  EXPECT_TRUE(staying->waitForLog("端口配置已保存: 9105"));
}

}  // namespace
}  // namespace brisel::app::testing
