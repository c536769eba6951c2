// The reply conventions of the handler set and the middleware chain, on test routes served by the
// same machinery as the API server.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "http/client/client.hpp"
#include "support/engine.hpp"
#include "server/access_log.hpp"
#include "server/handlers/replies.hpp"
#include "http/server/server.hpp"
#include "server/middleware.hpp"
#include "support/fake_provider.hpp"
#include "support/http_client.hpp"
#include "support/loopback.hpp"

namespace brisel::handlers {
namespace {

namespace asio = boost::asio;
using testing::fetch;
using testing::FetchOptions;
using testing::RawConnection;
using testing::Reply;

// Drives small handlers through a real HttpServer on a loopback port, with the middleware
// installed, and compares replies down to their bytes. SetUp registers the routes: one-shot
// services return a value or a failure, stream services speak through callbacks, and raw handlers
// drive the exchange themselves. Handlers run on the test engine while the test body blocks on the
// client side, so the two meet through the promises entered and gone and the release channel. A
// test that holds a handler must wait for entered before it touches release, because the handler
// creates that channel.
struct EchoRequest {
  // This name shows up in the binding errors the tests compare, as in "EchoRequest.text of type
  // string".
  static constexpr std::string_view kRecord = "EchoRequest";
  std::string Text;
  std::optional<std::string> mode;
};

// The JSON key "text" and the required name "Text" differ on purpose of the checks: a wrong type
// is reported as EchoRequest.text, a missing value as EchoRequest.Text. Since the condition looks
// at emptiness, {} and {"text":""} fail with the same message.
void bindJson(JsonBinder& binder, EchoRequest& r) {
  binder.field("text", r.Text).field("mode", r.mode).required("Text", !r.Text.empty());
}

struct EchoReply {
  std::string text;
};

boost::json::value toJson(const EchoReply& r) { return boost::json::object{{"text", r.text}}; }

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Streams of these tests that never stall long enough for a keep-alive comment, and one that does.
constexpr std::chrono::milliseconds kNoKeepAlive = std::chrono::hours(1);
// Short enough that a held stream produces several comments while a test reads.
constexpr std::chrono::milliseconds kQuickKeepAlive{5};

// What a service saw after its client went away: the wait it was in, then a pause and a model
// call it started afterwards.
struct AfterGone {
  // Expected to be operation_aborted: the timer was pending when the client left.
  boost::system::error_code wait;
  Status pause;
  Result<http::ClientResponse> call;
};

asio::awaitable<Result<EchoReply>> echo(const ServiceCall&, EchoRequest r) {
  if (r.mode == "fail") co_return fail("服务失败: <boom>");
  co_return EchoReply{r.Text};
}

// Both modes send the same three fragments first, so a failure arrives when the stream is already
// under way. The fragments carry non-ASCII text, a character that gets escaped, and a newline
// between outer spaces that must survive.
asio::awaitable<Status> scriptedStream(const ServiceCall&, EchoRequest r, const StreamCallbacks& cb) {
  co_await cb.reasoning("思考");
  co_await cb.content("a<b");
  co_await cb.content(" line1\nline2 ");
  if (r.mode == "fail") co_return fail("流式接收失败: broken");
  co_return Status{};
}

// Fails before calling back at all, so the error event is the whole stream.
asio::awaitable<Status> failingStream(const ServiceCall&, EchoRequest r, const StreamCallbacks&) {
  co_return fail("不支持的学科: " + r.Text);
}

// The 30 ms wait comes before the fragment; the access log test relies on that figure as the lower
// bound of the recorded duration.
asio::awaitable<Status> pausedStream(const ServiceCall&, EchoRequest, const StreamCallbacks& cb) {
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(30));
  co_await pause.async_wait(asio::use_awaitable);
  co_await cb.content("late");
  co_return Status{};
}

// The unreachable co_return is what makes this a coroutine. Without it the exception would leave
// the plain call; with it, the exception surfaces where the awaitable is awaited.
asio::awaitable<void> throwing(http::ServerExchange&) {
  throw std::runtime_error("handler exploded");
  co_return;
}

// A stream that ends without a pause or a word of its own.
asio::awaitable<void> silentStream(http::ServerExchange& exchange) {
  // Status and headers are set before the stream begins, because they travel in its head.
  exchange.response().status = 200;
  exchange.response().headers.set("Content-Type", "text/event-stream");
  co_await exchange.beginStream();
}

// Ends its stream (after an event, or with nothing before), then tries to write once more.
asio::awaitable<void> endedEarly(http::ServerExchange& exchange, bool eventFirst) {
  exchange.response().status = 200;
  exchange.response().headers.set("Content-Type", "text/event-stream");
  // There is no beginStream here: whichever of writeStream and endStream comes first has to open
  // the reply as well.
  if (eventFirst) co_await exchange.writeStream("data: a\n\n");
  co_await exchange.endStream("data: [DONE]\n\n");
  // The reply has already ended, so these bytes must not reach the client, nor turn up in front of
  // the next reply on the same connection.
  co_await exchange.writeStream("data: too late\n\n");
}

// Calling throwing merely creates the suspended coroutine. It runs, and throws, inside
// cancelIfClientGoes, so the exception has to cross the watching code before the middleware sees
// it.
asio::awaitable<void> throwingWatched(http::ServerExchange& exchange) {
  auto work = throwing(exchange);
  co_await exchange.cancelIfClientGoes(std::move(work));
}

// The middleware chain of the API server in front of the test routes.
class ChainServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue outlives a single test, so records left by earlier ones are dropped before this
    // test counts its own.
    while (server::accessLogQueue().tryPop()) {
    }
    auto router = std::make_shared<http::Router>();
    server::installMiddleware(*router);
    router->POST("/echo", oneShot<EchoRequest>(echo));
    // Same service as /echo, so the missing X-LLM-Success header is the one difference a test
    // should see.
    router->POST("/pair", oneShot<EchoRequest>(echo, SuccessMark::none));
    router->POST("/stream", eventStream<EchoRequest>(scriptedStream, kNoKeepAlive));
    router->POST("/stream-fail", eventStream<EchoRequest>(failingStream, kNoKeepAlive));
    router->POST("/stream-paused", eventStream<EchoRequest>(pausedStream, kNoKeepAlive));
    // The lambda captures the fixture because the service reports through its gone promise.
    router->POST("/stream-until-gone", eventStream<EchoRequest>(
        [this](const ServiceCall& call, EchoRequest r, const StreamCallbacks& cb) {
          return untilGone(call, std::move(r), cb);
        }, kNoKeepAlive));
    // The short interval applies to this route alone; the other streams use an hour, so no comment
    // line can slip into bodies compared byte for byte.
    router->POST("/stream-stalled", eventStream<EchoRequest>(
        [this](const ServiceCall&, EchoRequest, const StreamCallbacks& cb) {
          return stalled(cb);
        }, kQuickKeepAlive));
    router->GET("/stream-silent", silentStream);
    router->GET("/throw", throwing);
    router->GET("/throw-watched", throwingWatched);
    router->GET("/held", [this](http::ServerExchange& ex) { return held(ex); });
    router->GET("/held-watched", [this](http::ServerExchange& ex) { return heldWatched(ex); });
    router->GET("/event-then-end", [](http::ServerExchange& ex) { return endedEarly(ex, true); });
    router->GET("/only-end", [](http::ServerExchange& ex) { return endedEarly(ex, false); });
    // Port 0 lets the system pick a free port, which url() reads back through LocalPort. The
    // dispatch lambda holds its own shared_ptr to the router, which keeps the routes alive after
    // SetUp returns.
    server = std::make_unique<http::HttpServer>(
        fake::testEngine().get_executor(), "127.0.0.1", 0,
        [router](http::ServerExchange& ex) { return router->dispatch(ex); });
    ASSERT_TRUE(server->Listen());
  }

  void TearDown() override {
    // The background context sets no deadline, so a handler still held would keep Shutdown
    // waiting. Tests that never held one leave release null.
    if (release) release->try_send(boost::system::error_code{});
    EXPECT_TRUE(server->Shutdown(Context::background()));
  }

  // Sends one event, then waits for what never comes; then tries what a service does next.
  asio::awaitable<Status> untilGone(const ServiceCall& call, EchoRequest, const StreamCallbacks& cb) {
    // Gives the test something to read, which proves the service is running before the connection
    // is dropped.
    co_await cb.content("first");
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
    AfterGone after;
    // as_tuple hands the cancellation back as a value instead of throwing, so the coroutine
    // carries on and can try the next two steps.
    std::tie(after.wait) = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    // An hour again: it can end within the test's 60 seconds just because call.ctx is cancelled.
    after.pause = co_await sleepFor(call.ctx, std::chrono::hours(1));
    http::ClientRequest model{.url = fake.url() + "/x"};
    // The address is the fake's own, so a call that slipped out despite the cancelled context
    // would be found in fake.requests().
    after.call = co_await fake::testClient().fetch(call.ctx, model);
    gone.set_value(std::move(after));
    co_return Status{};
  }

  // The channel is stored before entered is set, so a test that has waited on entered finds
  // release ready. Setting a promise twice throws, which limits a test to one held request.
  asio::awaitable<void> held(http::ServerExchange& exchange) {
    // Capacity 1 lets try_send succeed even if the test releases before the receive below has
    // started; the signal then waits in the buffer.
    release = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
    // A local reference keeps the channel alive for the receive, whatever happens to the fixture's
    // member.
    auto released = release;
    entered.set_value();
    co_await released->async_receive(asio::as_tuple(asio::use_awaitable));
    exchange.response().body = "released";
  }

  // A model that keeps the stream waiting until the test releases it.
  asio::awaitable<Status> stalled(const StreamCallbacks& cb) {
    // Same handshake as in held: store the channel, signal entered, then wait. During that wait
    // the 5 ms keep-alive interval keeps expiring.
    release = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
    auto released = release;
    entered.set_value();
    co_await released->async_receive(asio::as_tuple(asio::use_awaitable));
    co_await cb.content("late");
    co_return Status{};
  }

  // Same wait and reply as held, but with the connection being read for the client's departure
  // meanwhile. That reading is what can pick up bytes of a following request.
  asio::awaitable<void> heldWatched(http::ServerExchange& exchange) {
    auto work = held(exchange);
    co_await exchange.cancelIfClientGoes(std::move(work));
  }

  std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(server->LocalPort()) + std::string(target);
  }
  Reply post(std::string_view target, std::string body) {
    return fetch(url(target), FetchOptions{"POST", {"Content-Type: application/json"}, body});
  }

  fake::FakeProvider fake;
  std::unique_ptr<http::HttpServer> server;
  // Carries the result of untilGone from the handler to the test; being a promise, it can be
  // fulfilled once per fixture.
  std::promise<AfterGone> gone;
  std::promise<void> entered;
  // Null until held or stalled has started. Tests read it after entered, and TearDown checks it
  // for null.
  std::shared_ptr<Signal> release;
};

TEST_F(ChainServer, BindingAndOneShotReplies) {
  struct Case {
    std::string target;
    std::string body;
    long status;
    std::string reply;
    bool successHeader;
  };
  // The less obvious rows: a body of blanks counts as EOF like an empty one, "TEXT" binds to the
  // text key and unknown members are ignored. A lone surrogate escape becomes U+FFFD, whereas a
  // raw invalid byte is refused with 400.
  const std::vector<Case> cases = {
      {"/echo", "", 400, R"({"error":"参数错误: EOF"})", false},
      {"/echo", "  \n", 400, R"({"error":"参数错误: EOF"})", false},
      {"/echo", "{}", 400,
       R"({"error":"参数错误: Key: 'EchoRequest.Text' Error:Field validation for 'Text' failed on the 'required' tag"})",
       false},
      {"/echo", R"({"text":""})", 400,
       R"({"error":"参数错误: Key: 'EchoRequest.Text' Error:Field validation for 'Text' failed on the 'required' tag"})",
       false},
      {"/echo", R"({"text":5})", 400,
       R"({"error":"参数错误: json: cannot unmarshal number into field EchoRequest.text of type string"})",
       false},
      {"/echo", R"(["x"])", 400,
       R"({"error":"参数错误: json: cannot unmarshal array into value of type EchoRequest"})", false},
      {"/echo", R"({"text":"x","mode":"fail"})", 500, R"({"error":"服务失败: \u003cboom\u003e"})",
       false},
      {"/echo", R"({"TEXT":"a&b","unknown":1})", 200, R"({"text":"a\u0026b"})", true},
      {"/pair", R"({"text":"x"})", 200, R"({"text":"x"})", false},
      {"/echo", R"({"text":"\ud83d 半个表情"})", 200, "{\"text\":\"\xEF\xBF\xBD 半个表情\"}", true},
      {"/echo", "{\"text\":\"\xff\"}", 400, R"({"error":"参数错误: 请求体不是有效的 UTF-8"})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    Reply reply = post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, c.reply);
    // An absent header is nullopt, which differs from one that is present but empty.
    EXPECT_EQ(reply.header("X-LLM-Success"),
              c.successHeader ? std::optional<std::string>("true") : std::nullopt);
  }
  // For truncated JSON just the start of the message is fixed; the parser's wording after it may
  // vary.
  Reply broken = post("/echo", "{\"text\":");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.body.starts_with(R"({"error":"参数错误: )")) << broken.body;
}

TEST_F(ChainServer, EventStreamFraming) {
  struct Case {
    std::string target;
    std::string body;
    std::string events;
  };
  // A successful stream ends with [DONE], a failed one with an error event and no [DONE]. Member
  // order counts, as bodies are compared as text: fragments put type first, errors put text first.
  const std::vector<Case> cases = {
      {"/stream", R"({"text":"x"})",
       "data: {\"type\":\"reasoning\",\"text\":\"思考\"}\n\n"
       "data: {\"type\":\"content\",\"text\":\"a\\u003cb\"}\n\n"
       "data: {\"type\":\"content\",\"text\":\" line1\\nline2 \"}\n\n"
       "data: [DONE]\n\n"},
      {"/stream", R"({"text":"x","mode":"fail"})",
       "data: {\"type\":\"reasoning\",\"text\":\"思考\"}\n\n"
       "data: {\"type\":\"content\",\"text\":\"a\\u003cb\"}\n\n"
       "data: {\"type\":\"content\",\"text\":\" line1\\nline2 \"}\n\n"
       "data: {\"text\":\"流式接收失败: broken\",\"type\":\"error\"}\n\n"},
      {"/stream-fail", R"({"text":"huaxue2"})",
       "data: {\"text\":\"不支持的学科: huaxue2\",\"type\":\"error\"}\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    Reply reply = post(c.target, c.body);
    // Holds for the failing rows too, X-LLM-Success included: a stream's failure is told by its
    // last event, not by the status.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.events);
    EXPECT_EQ(reply.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
    EXPECT_EQ(reply.header("Connection"), "keep-alive");
    EXPECT_EQ(reply.header("X-LLM-Success"), "true");
    EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
  }
  // Binding fails before any stream starts, so the caller gets an ordinary JSON 400 without the
  // success header.
  Reply unbound = post("/stream", "");
  EXPECT_EQ(unbound.status, 400);
  EXPECT_EQ(unbound.body, R"({"error":"参数错误: EOF"})");
  EXPECT_FALSE(unbound.header("X-LLM-Success"));
}

// HTTP/1.1 gets each event as one chunk; HTTP/1.0 gets the events as they are, the body ending
// with the connection.
TEST_F(ChainServer, EventsOnTheWireForEachHttpVersion) {
  const std::string body = R"({"text":"x"})";
  const std::string first = "data: {\"type\":\"reasoning\",\"text\":\"思考\"}\n\n";
  char size[16];
  // A chunk opens with its length in hexadecimal, counted in bytes. The two Chinese characters
  // take three bytes each, so the event is 44 bytes long and the line reads "2c".
  std::snprintf(size, sizeof size, "%zx\r\n", first.size());
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "HTTP/1.1" : "HTTP/1.0");
    const std::string version = chunked ? "HTTP/1.1" : "HTTP/1.0";
    RawConnection connection(server->LocalPort());
    connection.send("POST /stream " + version + "\r\nHost: x\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    auto head = connection.readUntil("\r\n\r\n");
    EXPECT_TRUE(head.starts_with(version + " 200 OK\r\n")) << head;
    EXPECT_EQ(head.find("Transfer-Encoding: chunked") != std::string::npos, chunked) << head;
    if (chunked) {
      // The event's blank line followed by the chunk's own CRLF marks the end of the first chunk,
      // so equality shows that the event fills exactly one chunk.
      EXPECT_EQ(connection.readUntil("\n\n\r\n"), size + first + "\r\n");
    } else {
      // HTTP/1.0 has no chunks to mark the end, so the body is read until the server closes the
      // connection.
      auto rest = connection.readToEnd();
      EXPECT_TRUE(rest.starts_with(first)) << rest;
      EXPECT_TRUE(rest.ends_with("data: [DONE]\n\n")) << rest;
    }
  }
}

// The head leaves before the model has said anything, and a silent model gets comment lines the
// client skips; the events follow as usual.
TEST_F(ChainServer, AStalledStreamSendsItsHeadAtOnceThenKeepAliveComments) {
  RawConnection connection(server->LocalPort());
  const std::string body = R"({"text":"x"})";
  connection.send("POST /stream-stalled HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  // From here the service is waiting and has sent nothing, so the head read next cannot have been
  // prompted by an event.
  entered.get_future().wait();
  auto head = connection.readUntil("\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  // ": keep-alive" has 12 characters and two newlines follow, giving 14 bytes, hence the chunk
  // size "e".
  const std::string comment = "e\r\n: keep-alive\n\n\r\n";
  EXPECT_EQ(connection.readUntil(comment), comment);
  // A second one shows that the comments repeat while the silence lasts.
  EXPECT_EQ(connection.readUntil(comment), comment);
  release->try_send(boost::system::error_code{});
  auto rest = connection.readUntil("\r\n0\r\n\r\n");
  const std::string late = "data: {\"type\":\"content\",\"text\":\"late\"}\n\n";
  // Further comments may arrive before the release takes effect, so just the tail is compared. The
  // late event is 40 bytes, "28" in hexadecimal, and the [DONE] event is 14, "e".
  EXPECT_TRUE(rest.ends_with("28\r\n" + late + "\r\ne\r\ndata: [DONE]\n\n\r\n0\r\n\r\n")) << rest;
}

// The head of a stream waits for the handler's first pause or bytes; one that has neither still
// gets its head, once, then its end: the last chunk, or the connection closing under HTTP/1.0.
TEST_F(ChainServer, AStreamWithoutPauseOrBytesStillSendsItsHeadOnce) {
  struct Case {
    std::string version;
    std::string end;
  };
  for (const auto& c : std::vector<Case>{{"HTTP/1.1", "0\r\n\r\n"}, {"HTTP/1.0", ""}}) {
    SCOPED_TRACE(c.version);
    RawConnection connection(server->LocalPort());
    connection.send("GET /stream-silent " + c.version + "\r\nHost: x\r\n\r\n");
    auto head = connection.readUntil("\r\n\r\n");
    EXPECT_TRUE(head.starts_with(c.version + " 200 OK\r\n")) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
    if (c.end.empty()) {
      EXPECT_EQ(connection.readToEnd(), "");
    } else {
      // Equality rather than a search: a second head, or any event, ahead of the last chunk would
      // show up in what was read.
      EXPECT_EQ(connection.readUntil(c.end), c.end);
    }
  }
}

// A stream's last piece leaves with the reply's end, in each HTTP version's framing; what the
// handler writes afterwards goes nowhere, and the connection serves the next request.
TEST_F(ChainServer, AStreamsLastPieceEndsTheReply) {
  struct Case {
    std::string target;
    std::string version;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/event-then-end", "HTTP/1.1",
       "9\r\ndata: a\n\n\r\ne\r\ndata: [DONE]\n\n\r\n0\r\n\r\n"},
      {"/only-end", "HTTP/1.1", "e\r\ndata: [DONE]\n\n\r\n0\r\n\r\n"},
      {"/event-then-end", "HTTP/1.0", "data: a\n\ndata: [DONE]\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.version);
    const bool chunked = c.version == "HTTP/1.1";
    RawConnection connection(server->LocalPort());
    // Bounds the reads at five seconds, since a reply whose end never came would otherwise leave
    // the test waiting.
    connection.limitReads(std::chrono::seconds(5));
    connection.send("GET " + c.target + " " + c.version + "\r\nHost: x\r\n\r\n");
    auto head = connection.readUntil("\r\n\r\n");
    EXPECT_TRUE(head.starts_with(c.version + " 200 OK\r\n")) << head;
    EXPECT_EQ(chunked ? connection.readUntil("0\r\n\r\n") : connection.readToEnd(), c.body);
    // Under HTTP/1.0 the connection is closed by now, so it cannot carry another request.
    if (!chunked) continue;
    // Had the write after the end leaked out, its bytes would stand before this reply's status
    // line and starts_with would fail.
    connection.send("GET /stream-silent HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(connection.readUntil("\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(connection.readUntil("0\r\n\r\n"), "0\r\n\r\n");
  }
}

// SetUp emptied the queue, so the first record popped belongs to this request, and an empty queue
// after it rules out a second record for the same stream.
TEST_F(ChainServer, StreamIsRecordedOnceWithItsWholeDuration) {
  Reply reply = post("/stream-paused", R"({"text":"x"})");
  EXPECT_EQ(reply.body, "data: {\"type\":\"content\",\"text\":\"late\"}\n\ndata: [DONE]\n\n");
  auto first = server::accessLogQueue().tryPop();
  ASSERT_TRUE(first);
  EXPECT_FALSE(server::accessLogQueue().tryPop());
  EXPECT_EQ(first->path, "/stream-paused");
  EXPECT_EQ(first->status, 200);
  // The service paused 30 ms before its only fragment; the record covers the whole stream.
  EXPECT_GE(std::stod(first->duration), 30.0) << first->duration;
}

TEST_F(ChainServer, RecoveredFailureGets500WithoutRecordAndServingGoesOn) {
  for (const char* target : {"/throw", "/throw-watched"}) {
    SCOPED_TRACE(target);
    // The /echo request at the end of each round is logged too; without this the second round
    // would find that record and take it for the failed request's.
    while (server::accessLogQueue().tryPop()) {
    }
    ::testing::internal::CaptureStderr();
    Reply failed = fetch(url(target));
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "");
    EXPECT_NE(report.find("[Recovery]"), std::string::npos) << report;
    EXPECT_NE(report.find("handler exploded"), std::string::npos) << report;
    // Checked before the /echo request below, which adds a record of its own.
    EXPECT_FALSE(server::accessLogQueue().tryPop());
    EXPECT_EQ(post("/echo", R"({"text":"still here"})").status, 200);
  }
}

TEST_F(ChainServer, AClientGoingAwayCancelsTheWorkAndWhatItStartsAfterwards) {
  // The future is taken before the request goes out, so the outcome has somewhere to arrive
  // however soon the service finishes.
  auto outcome = gone.get_future();
  {
    // Leaving this block destroys the connection, and that is how the client goes away.
    RawConnection connection(server->LocalPort());
    std::string body = R"({"text":"x"})";
    connection.send("POST /stream-until-gone HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    auto seen = connection.readUntil(R"("text":"first"})");
    ASSERT_NE(seen.find("first"), std::string::npos);
  }
  // Both waits in the service last an hour, so a result within a minute means that cancellation
  // ended them.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto after = outcome.get();
  EXPECT_EQ(after.wait, asio::error::operation_aborted);
  ASSERT_FALSE(after.pause);
  EXPECT_TRUE(after.pause.error().is(ErrorKind::cancelled)) << after.pause.error().message();
  ASSERT_FALSE(after.call);
  EXPECT_TRUE(after.call.error().is(ErrorKind::cancelled)) << after.call.error().message();
  // The cancelled model call must fail before it reaches the provider, not merely have its answer
  // dropped.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(post("/echo", R"({"text":"next"})").body, R"({"text":"next"})");
}

// Requests whose bodies came whole with their heads, in each framing, one after the other in
// the same bytes: each is answered with its own body, in order, and the partial one is read on.
TEST_F(ChainServer, BodiesThatCameWithTheirHeadsAreTheirRequestsOwn) {
  const std::string first = R"({"text":"one"})";
  const std::string second = R"({"text":"two"})";
  const std::string third = R"({"text":"three"})";
  const auto sized = [](const std::string& body) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  // Frames one piece as a chunk: its size in hexadecimal, CRLF, the bytes, CRLF. Five bytes give
  // the size line "5".
  const auto chunk = [](std::string_view piece) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + std::string(piece) + "\r\n";
  };
  // The 14-byte body is split into chunks of 5 and 9 bytes, inside the key name, so the server has
  // to join them before parsing.
  const std::string chunked =
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
      chunk(second.substr(0, 5)) + chunk(second.substr(5)) + "0\r\n\r\n";
  // The third request's head and part of its body; the rest comes later.
  const std::size_t cut = sized(third).size() - 6;
  RawConnection connection(server->LocalPort());
  connection.limitReads(std::chrono::seconds(5));
  ASSERT_TRUE(connection.send(sized(first) + chunked + sized(third).substr(0, cut)));
  // Both replies are read while the third request is still incomplete, so the server must not wait
  // for it before answering. The bodies are compact JSON that echo returns unchanged, which is why
  // they serve as expected replies.
  for (const auto& body : {first, second}) {
    auto reply = connection.readResponse();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with(body)) << reply;
  }
  ASSERT_TRUE(connection.send(sized(third).substr(cut)));
  auto reply = connection.readResponse();
  EXPECT_TRUE(reply.ends_with(third)) << reply;
}

TEST_F(ChainServer, BytesPipelinedWhileWatchedWorkRunsAreTheNextRequest) {
  RawConnection connection(server->LocalPort());
  ASSERT_TRUE(connection.send("GET /held-watched HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Waiting here makes sure the watched work is running when the second request's bytes arrive.
  entered.get_future().wait();
  // Several watch reads' worth, so the next request arrives in pieces while the work runs.
  const std::string text(3000, 'p');
  const std::string body = R"({"text":")" + text + R"("})";
  ASSERT_TRUE(connection.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body));
  release->try_send(boost::system::error_code{});
  auto first = connection.readResponse();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  // The held reply comes first although the next request was already sent, and its body is free of
  // the pipelined bytes.
  EXPECT_TRUE(first.ends_with("\r\n\r\nreleased")) << first;
  auto second = connection.readResponse();
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << second;
  // The long text must come back whole: a piece lost while the connection was being watched would
  // break the request or shorten the echo.
  EXPECT_TRUE(second.ends_with(body)) << second;
}

TEST_F(ChainServer, ShutdownWaitsForARequestInProgressUntilItsLimit) {
  // fetch blocks until the handler is released, so it runs on a thread of its own.
  auto reply = std::async(std::launch::async, [&] { return fetch(url("/held")); });
  entered.get_future().wait();
  auto shortLimit = Context::withTimeout(Context::background(), std::chrono::milliseconds(50));
  // The handler is still held, so the wait runs into the 50 ms limit. TearDown shuts the same
  // server down again without a limit and expects success.
  auto outcome = server->Shutdown(shortLimit);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is(ErrorKind::deadline_exceeded));
  // The request left running still completes once its handler goes on.
  release->try_send(boost::system::error_code{});
  EXPECT_EQ(reply.get().body, "released");
}

}  // namespace
}  // namespace brisel::handlers
