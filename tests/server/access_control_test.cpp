// Who may use the API: the access key, the allowed web origins, the Host check and the interface
// the service listens on, through the real server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "server/access_log.hpp"
#include "support/api_server.hpp"
#include "support/loopback.hpp"
#include "support/net_namespace.hpp"

namespace brisel::server {
namespace {

using testing::ApiServerTest;
using testing::FetchOptions;
using testing::kChatPath;
using testing::Reply;
using testing::tryFetch;

// Sends HTTP requests to a running server whose model provider is a fake, and judges each one by
// its reply, by the number of calls that reached the fake and by the number of access records it
// left. The fixture starts the server with changed settings, often many times within one test.
// Access records sit in a queue that counting empties, so they must be drained before any request
// whose records are to be counted. Provider calls are never reset, so tests compare the totals
// before and after. The tests that need extra machine addresses first ask for a network namespace
// and end early if the helper says no.
constexpr std::string_view kRunBody = R"({"discipline":"shuxue","topic":"1+1=?"})";
constexpr std::string_view kUnauthorized = R"({"error":"未授权: 缺少或错误的访问密钥"})";
// Eighteen characters long. One wrong key in the table below has the same length and differs only
// in its last character, so comparing lengths or a prefix is not enough to pass.
const std::string kKey = "k-0123456789abcdef";

// Counting removes the records, so a second call straight afterwards returns 0. Some callers
// ignore the result and use it just to empty the queue.
std::size_t accessRecords() {
  std::size_t count = 0;
  while (accessLogQueue().tryPop()) ++count;
  return count;
}

class AccessControlTest : public ApiServerTest {
 protected:
  void SetUp() override {
    // The fake answers in the form the request asks for, so one handler serves both the JSON and
    // the streaming endpoint. A missing or false stream flag gives the plain reply.
    fake.on(std::string(kChatPath), [](const fake::RecordedRequest& request) {
      const auto* stream = request.json.as_object().if_contains("stream");
      return stream && stream->as_bool() ? fake::stream({{.content = "2"}}) : fake::reply("2");
    });
  }
  // The change is applied before start, so the server comes up with it. Records left by earlier
  // requests are dropped at the end, which lets a test count from zero.
  void startWith(const std::function<void(config::ServiceSettings&)>& change) {
    testing::ProviderSetup setup;
    change(setup.service);
    start(setup);
    accessRecords();
  }
  // Only POST carries a body. It is JSON labelled as plain text, and the rows that expect 200 rely
  // on the server accepting that. The headers are taken by value because the content type is
  // appended to them.
  Reply call(std::string method, std::string_view target, std::vector<std::string> headers) const {
    std::optional<std::string> body;
    if (method == "POST") {
      headers.emplace_back("Content-Type: text/plain");
      body = std::string(kRunBody);
    }
    return tryFetch(url(target), FetchOptions{std::move(method), std::move(headers), body});
  }
};

TEST_F(AccessControlTest, TheKeyGuardsEveryRequestButPreflightsAndHealth) {
  struct Endpoint {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    long open;  // the status without a key check
    // Also marks the endpoints that call the provider: the check on provider calls expects one
    // more for these and none for the others.
    bool guarded;
  };
  const std::vector<Endpoint> endpoints = {
      {"health", "GET", "/health", {}, 200, false},
      {"JSON run", "POST", "/api/llm/run/topic_answer", {}, 200, true},
      {"stream", "POST", "/api/llm/run/topic_answer/stream", {}, 200, true},
      {"preflight", "OPTIONS", "/api/llm/run/topic_answer",
       {"Origin: http://tools.test", "Access-Control-Request-Method: POST"}, 204, false},
  };
  struct Presented {
    std::string name;
    std::optional<std::string> header;
    // Matters only while the key is required; with the check off, even a wrong key must go
    // through.
    bool valid;
  };
  const std::vector<Presented> presented = {
      {"no header", std::nullopt, false},
      {"wrong key of the same length", "Authorization: Bearer k-0123456789abcdeX", false},
      {"wrong key of another length", "X-API-Key: k-0", false},
      {"key without the Bearer word", "Authorization: " + kKey, false},
      {"Bearer", "Authorization: Bearer " + kKey, true},
      {"X-API-Key", "X-API-Key: " + kKey, true},
  };
  // Two rounds of six presented keys and four endpoints make 48 requests. Only 8 of them may get
  // 401: four invalid keys on two guarded endpoints, with the key on.
  for (bool required : {false, true}) {
    startWith([&](auto& s) {
      s.api_key_required = required;
      // The key is set in both rounds, so the first one proves that the flag turns the check off,
      // not the lack of a key.
      s.access_key = kKey;
    });
    for (const auto& p : presented) {
      for (const auto& e : endpoints) {
        SCOPED_TRACE((required ? "key on, " : "key off, ") + p.name + ", " + e.name);
        auto headers = e.headers;
        if (p.header) headers.push_back(*p.header);
        const auto callsBefore = requestsTo(kChatPath);
        Reply reply = call(e.method, e.target, headers);
        if (required && e.guarded && !p.valid) {
          EXPECT_EQ(reply.status, 401);
          EXPECT_EQ(reply.body, kUnauthorized);
          // Comparing the full list catches a repeated header as well as a wrong value.
          EXPECT_EQ(reply.all("WWW-Authenticate"), std::vector<std::string>{"Bearer"});
          EXPECT_EQ(requestsTo(kChatPath), callsBefore);  // nothing else done
          // Holds only because each earlier pass emptied the queue, either here or at the end of
          // the loop.
          EXPECT_EQ(accessRecords(), 1u);
          continue;
        }
        EXPECT_EQ(reply.status, e.open) << reply.body;
        EXPECT_FALSE(reply.header("WWW-Authenticate"));
        EXPECT_EQ(requestsTo(kChatPath), callsBefore + (e.guarded ? 1 : 0));
        // Drops the records of an accepted request, which are not checked here, so that they do
        // not add to the count of the next refused one.
        accessRecords();
      }
    }
  }
}

TEST_F(AccessControlTest, OriginsOutsideTheListAreRefusedBeforeTheKeyIsAsked) {
  const std::string listed = "http://localhost:5173";
  // Gathers every CORS header by its prefix, so a refused reply fails even if it grants something
  // no other check asks about.
  const auto allowHeaders = [](const Reply& reply) {
    std::vector<std::string> names;
    for (const auto& [name, value] : reply.headers) {
      if (name.starts_with("Access-Control-")) names.push_back(name);
    }
    return names;
  };
  struct Case {
    std::string name;
    bool list;  // allowed_origins holds `listed`; otherwise empty
    std::string method;
    std::optional<std::string> origin;
    long status;
    // An empty optional means the header must be absent, not that it goes unchecked; the same
    // holds for the private network field.
    std::optional<std::string> allowOrigin;
    std::optional<std::string> privateNetwork;
    bool recorded;
    bool called;
  };
  // With a list, an OPTIONS request without an origin is no preflight and ends as a recorded 404,
  // while real preflights leave no record whether granted or refused. A refused POST is recorded
  // but never reaches the provider. Without a list the caller's origin is echoed, even null, yet
  // private network access is not granted.
  const std::vector<Case> cases = {
      {"listed preflight", true, "OPTIONS", listed, 204, listed, "true", false, false},
      {"unlisted preflight", true, "OPTIONS", "http://evil.test", 403, {}, {}, false, false},
      {"null preflight", true, "OPTIONS", "null", 403, {}, {}, false, false},
      {"preflight without origin", true, "OPTIONS", {}, 404, {}, {}, true, false},
      {"listed POST", true, "POST", listed, 200, listed, {}, true, true},
      {"unlisted POST", true, "POST", "http://evil.test", 403, {}, {}, true, false},
      {"null POST", true, "POST", "null", 403, {}, {}, true, false},
      {"POST without origin", true, "POST", {}, 200, {}, {}, true, true},
      {"no list: any preflight, never Private-Network", false, "OPTIONS", "null", 204, "null", {},
       false, false},
      {"no list: any POST", false, "POST", "http://evil.test", 200, "http://evil.test", {}, true,
       true},
  };
  for (bool keyRequired : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (keyRequired ? ", key on" : ", key off"));
      startWith([&](auto& s) {
        if (c.list) s.allowed_origins = {listed};
        s.api_key_required = keyRequired;
        s.access_key = kKey;
      });
      // The preflight headers go out with POST too, which shows that the private network grant
      // belongs to preflights: the listed POST must come back without it. The valid key keeps the
      // expected statuses equal in both rounds.
      std::vector<std::string> headers = {"Access-Control-Request-Method: POST",
                                          "Access-Control-Request-Private-Network: true",
                                          "X-API-Key: " + kKey};
      if (c.origin) headers.push_back("Origin: " + *c.origin);
      const auto callsBefore = requestsTo(kChatPath);
      Reply reply = call(c.method, "/api/llm/run/topic_answer", headers);
      EXPECT_EQ(reply.status, c.status) << reply.body;
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), c.allowOrigin);
      EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), c.privateNetwork);
      if (c.status == 403) {
        EXPECT_EQ(allowHeaders(reply), std::vector<std::string>{});
      }
      if (c.status == 204) {
        // The key's own header is offered once the service asks for anything.
        EXPECT_EQ(reply.header("Access-Control-Allow-Headers"),
                  c.list || keyRequired ? "Origin,Content-Type,Authorization,X-Ovk-Key,X-API-Key"
                                        : "Origin,Content-Type,Authorization,X-Ovk-Key");
      }
      // Must come before the extra request below, which would otherwise add to the count.
      EXPECT_EQ(accessRecords(), c.recorded ? 1u : 0u);
      EXPECT_EQ(requestsTo(kChatPath) - callsBefore, c.called ? 1u : 0u);
      if (c.method == "POST" && c.status == 403 && c.origin) {
        EXPECT_EQ(reply.body, R"({"error":"禁止访问: 来源不在允许列表中"})");
        // Refused for its origin even without a key: 403, never 401.
        auto withoutKey = call("POST", "/api/llm/run/topic_answer", {"Origin: " + *c.origin});
        EXPECT_EQ(withoutKey.status, 403);
      }
    }
  }
}

TEST_F(AccessControlTest, LocalServesOnlyTheLoopbackNamesOfItsOwnPort) {
  for (bool local : {false, true}) {
    startWith([&](auto& s) { s.listen = local ? "local" : "all"; });
    // Read after the start, so the names carry the port of the server under test.
    const std::string p = std::to_string(port);
    // With port 8080, a Host without a port, or with 80800, is refused in local mode, and so is
    // another loopback address or a name that merely begins with localhost. The mixed-case
    // spelling passes, so names are compared without regard to case.
    struct Case {
      std::string host;
      bool loopbackName;
    } cases[] = {
        {"127.0.0.1:" + p, true},      {"localhost:" + p, true},     {"LocalHost:" + p, true},
        {"[::1]:" + p, true},          {"evil.test:" + p, false},    {"127.0.0.1", false},
        {"127.0.0.1:" + p + "0", false}, {"127.0.0.2:" + p, false},  {"localhost.evil.test:" + p, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.host + (local ? " (local)" : " (all)"));
      for (std::string target : {"/health", "/api/llm/run/topic_answer"}) {
        // The Host header replaces only the name the server sees; the connection still goes to the
        // test server. Health is free of the key but not of this check, so both targets are tried.
        Reply reply = call(target == "/health" ? "GET" : "POST", target,
                           {"Host: " + c.host, "Origin: http://" + c.host});
        // The condition groups as (not local, or a loopback name), so in the "all" round every
        // host gets 200.
        EXPECT_EQ(reply.status, !local || c.loopbackName ? 200 : 421) << target << reply.body;
      }
    }
  }
}

// "local" really binds 127.0.0.1 only: a second address of the machine is refused, where "all"
// answers on it.
TEST(ListenInterface, LocalIsNotReachableThroughAnotherAddress) {
  // The second address must belong to the machine, or a failed connection would say nothing about
  // the binding.
  if (!testing::insideNetworkNamespace({"192.0.2.50"})) return;
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "all");
    // Static so that it outlives the servers of both rounds.
    static EventsLogger logger;
    auto config = std::make_shared<config::AppConfig>();
    config->service.listen = local ? "local" : "all";
    const int port = testing::freePort();
    auto served = Server::New(config, nullptr, nullptr, port, fake::dependencies(logger));
    ASSERT_TRUE(served->Listen());
    const auto health = [&](std::string_view address) {
      return tryFetch("http://" + std::string(address) + ":" + std::to_string(port) + "/health")
          .status;
    };
    EXPECT_EQ(health("127.0.0.1"), 200);
    // A status of 0 stands for no HTTP reply at all, as when the connection is refused; a server
    // that answered with an error would give a real status and fail here.
    EXPECT_EQ(health("192.0.2.50"), local ? 0 : 200);
    EXPECT_TRUE(served->Shutdown(Context::background()));
  }
}

// A listener that never answers and tells whether anyone connected to it.
class Watched {
 public:
  // Non-blocking, so that reached can ask for a connection without waiting for one.
  explicit Watched(const char* address) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    // The zeroed port lets the system choose a free one; getsockname then reads it back for the
    // URL.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    // Fails when the address is not assigned to this machine, so an object may only be made once
    // the namespace provides it.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ::listen(fd_, 8);
    socklen_t length = sizeof where;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
    url_ = "http://" + std::string(address) + ":" + std::to_string(ntohs(where.sin_port));
  }
  ~Watched() { ::close(fd_); }
  const std::string& url() const { return url_; }
  // The system completes connections into the backlog without an accept, so one made earlier is
  // still seen here. Each call takes at most one of them off the queue.
  bool reached() const {
    const int peer = ::accept(fd_, nullptr, nullptr);
    if (peer >= 0) ::close(peer);
    return peer >= 0;
  }

 private:
  int fd_;
  std::string url_;
};

// Caller-named images never reach link-local or metadata addresses, directly or through a
// redirect; loopback and private hosts only while the setting allows them.
TEST_F(AccessControlTest, ImageDownloadsKeepToTheAllowedAddresses) {
  if (!testing::insideNetworkNamespace({"169.254.169.254"})) return;
  // Created after the namespace check because it binds the address, and before the handlers
  // because the redirect needs its port.
  Watched metadata("169.254.169.254");
  fake.on(std::string(testing::kOcrPath), fake::reply("识别结果"));
  fake.on("/img.png", fake::image("PNG", "image/png"));
  fake.on("/hop", fake::redirect(302, metadata.url() + "/latest/meta-data"));
  const std::string refused = R"({"error":"图片处理失败: 下载图片失败: 地址不允许"})";
  // Uses a name instead of a literal address, so a check that looked only at the text of the URL
  // would let it through.
  const std::string byName =
      "http://localhost:" + std::to_string(fake.port()) + "/img.png";
  struct Case {
    std::string name;
    // Lifts the ban on loopback and private hosts only: the first two rows set it and must still
    // be refused.
    bool allowPrivate;
    std::string image;
    bool served;
  } cases[] = {
      {"metadata address", true, metadata.url() + "/latest/meta-data", false},
      {"redirect to the metadata address", true, fakeUrl("/hop"), false},
      {"metadata address, private hosts refused", false, metadata.url() + "/", false},
      {"loopback allowed", true, fakeUrl("/img.png"), true},
      {"loopback refused", false, fakeUrl("/img.png"), false},
      {"loopback by name refused", false, byName, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startWith([&](auto& s) { s.allow_private_image_hosts = c.allowPrivate; });
    Reply reply = post("/api/llm/ocr", jsonEncode(boost::json::object{{"image_data", c.image}}));
    if (c.served) {
      EXPECT_EQ(reply.status, 200) << reply.body;
    } else {
      EXPECT_EQ(reply.status, 500);
      EXPECT_EQ(reply.body, refused);
    }
    // A refused reply alone could also follow a connection that failed later; this proves that
    // none was made. It is asked after the reply, when the download attempt is over.
    EXPECT_FALSE(metadata.reached());
  }
}

}  // namespace
}  // namespace brisel::server
