/*
 * Runs the chat model against a scripted local HTTP provider and checks both ends of the exchange:
 * the requests the provider recorded, and the reply, fragments or error the caller got. A test
 * scripts answers with on(), builds a model on the fake's URL, runs a coroutine to its end with
 * runSync or in the background with spawn, then reads requests(). Streams pass through streamAll
 * and drain, so their result has two layers: the outer Result fails when the stream never opened,
 * while Received::end tells how an opened one finished. The script must be in place before the
 * call it answers.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/json.hpp"
#include "llm/chat_model.hpp"
#include "llm/texts.hpp"
#include "support/fake_provider.hpp"
#include "support/log_capture.hpp"
#include "support/run_sync.hpp"

namespace brisel::llm {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using fake::Chunk;
using fake::FakeProvider;
using fake::runSync;

// Models here mostly get a base URL ending in /v1 and add the rest of this path themselves.
constexpr const char* kPath = "/v1/chat/completions";

// Everything a stream delivered, and how it ended.
struct Received {
  std::vector<Fragment> fragments;
  // Set even after a normal finish, because a stream reports its end as an error of kind
  // end_of_stream.
  Error end;
};

// Takes the stream by value, so the coroutine frame owns it across suspensions and releases it on
// return. The loop has no other exit than a failed Recv; a stream that stalls without being
// cancelled would keep it waiting.
asio::awaitable<Received> drain(ChatStream stream) {
  Received r;
  for (;;) {
    auto fragment = co_await stream.Recv();
    if (!fragment) {
      r.end = fragment.error();
      co_return r;
    }
    r.fragments.push_back(std::move(*fragment));
  }
}

// Parameters are values, not references, because the coroutine may still be suspended after the
// caller's temporaries are gone; the shared_ptr likewise keeps the model alive for the whole
// stream.
asio::awaitable<Result<Received>> streamAll(std::shared_ptr<ChatModel> model, ContextPtr ctx,
                                            std::vector<Message> messages, CallOptions options) {
  auto stream = co_await model->Stream(ctx, std::move(messages), std::move(options));
  // A refusal before the stream opens becomes the outer failure; later errors end up in
  // Received::end of a successful Result.
  if (!stream) co_return fail(stream.error());
  co_return co_await drain(std::move(*stream));
}

// The default message is why so many expected bodies below hold the single user message "q".
Result<Received> streamSync(const std::shared_ptr<ChatModel>& model,
                            std::vector<Message> messages = {Message::User("q")},
                            CallOptions options = {}) {
  return runSync(streamAll(model, Context::background(), std::move(messages), std::move(options)));
}

Result<Reply> generateSync(const std::shared_ptr<ChatModel>& model,
                           std::vector<Message> messages = {Message::User("q")},
                           CallOptions options = {}) {
  return runSync(model->Generate(Context::background(), std::move(messages), std::move(options)));
}

// Reduces fragments to (reasoning, content) pairs, so one comparison covers their number, order
// and boundaries: "Hel" and "lo" do not equal a single "Hello".
std::vector<std::pair<std::string, std::string>> texts(const std::vector<Fragment>& fragments) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : fragments) out.emplace_back(f.reasoning, f.content);
  return out;
}

config::ProviderConfig provider(const char* type, const char* key, std::string baseUrl) {
  config::ProviderConfig p;
  p.type = type;
  p.api_key = key;
  p.base_url = std::move(baseUrl);
  p.model = "m1";
  return p;
}

TEST(ChatModelWire, EveryOpenAICompatibleKindPostsTheSameRequest) {
  FakeProvider fake;
  fake.on(kPath, fake::reply("ok"));
  // All kinds get the key "k", yet ollama must send "Bearer ollama" whatever key is configured.
  // "Kimi" beside "kimi" pins that the type is matched without regard to case.
  const std::pair<const char*, const char*> kinds[] = {
      {"openai", "Bearer k"}, {"qwen", "Bearer k"},   {"kimi", "Bearer k"}, {"zhipu", "Bearer k"},
      {"custom", "Bearer k"}, {"Kimi", "Bearer k"},   {"ollama", "Bearer ollama"},
  };
  const std::vector<Message> messages = {
      Message::System("sys"),
      Message::User({ContentPart::Text("看图"), ContentPart::ImageBase64("QUJD", "image/png")})};
  for (const auto& [kind, auth] : kinds) {
    auto model = CreateChatModel(fake::testClient(), Context::background(),
                                 provider(kind, "k", fake.url() + "/v1"));
    ASSERT_TRUE(model) << kind;
    auto reply = generateSync(*model, messages);
    // The text after << is evaluated only when the assertion fails, so error() is not asked of a
    // successful reply.
    ASSERT_TRUE(reply) << kind << ": " << reply.error().message();
    EXPECT_EQ(reply->content, "ok");
    // One fake serves all the kinds and keeps every request, so the latest one belongs to this
    // round.
    const auto sent = fake.requests().back();
    EXPECT_EQ(sent.method, "POST") << kind;
    EXPECT_EQ(sent.target, kPath) << kind;
    EXPECT_EQ(sent.header("Authorization"), auth) << kind;
    EXPECT_EQ(sent.header("Content-Type"), "application/json") << kind;
    EXPECT_EQ(sent.header("Host"), "127.0.0.1:" + std::to_string(fake.port())) << kind;
    // Compared as text, so the order of members counts too. The image part becomes a data URL
    // built from its type and its base64 text, and a non-streaming call sends no "stream" member
    // at all.
    EXPECT_EQ(sent.body,
              R"({"model":"m1","messages":[{"role":"system","content":"sys"},)"
              R"({"role":"user","content":[{"type":"text","text":"看图"},)"
              R"({"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD","detail":"high"}}]}]})")
        << kind;
  }
}

TEST(ChatModelWire, StreamsAskForUsageAndMergeExtraFields) {
  FakeProvider fake;
  fake.on(kPath, fake::stream({{.content = "x"}}));
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m1");
  // Sets both forms of the thinking choice: this model must ignore arkThinking and append the
  // extra field after its own members.
  CallOptions options{.arkThinking = "enabled", .extraFields = {{"enable_thinking", true}}};
  ASSERT_TRUE(streamSync(model, {Message::User("q")}, options));
  EXPECT_EQ(fake.requests().at(0).body,
            R"({"model":"m1","messages":[{"role":"user","content":"q"}],"stream":true,)"
            R"("stream_options":{"include_usage":true},"enable_thinking":true})");
  EXPECT_EQ(fake.requests().at(0).header("Accept"), "text/event-stream");
}

TEST(ChatModelWire, TheChatPathGoesAfterTheBasePathAndBeforeItsQuery) {
  // All trailing slashes of the path go before the chat path is added, and a query stays last:
  // "/deployments/x/?api-version=1" is cut at the "?", loses its slash, gains "/chat/completions"
  // and gets the query back.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://h/v1", "https://h/v1/chat/completions"},
      {"https://h/v1/", "https://h/v1/chat/completions"},
      {"https://h/v1//", "https://h/v1/chat/completions"},
      {"https://h", "https://h/chat/completions"},
      {"https://h/", "https://h/chat/completions"},
      {"https://h/openai/deployments/x?api-version=2024-06-01",
       "https://h/openai/deployments/x/chat/completions?api-version=2024-06-01"},
      {"https://h/deployments/x/?api-version=1",
       "https://h/deployments/x/chat/completions?api-version=1"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(chatCompletionsURL(base), url) << base;

  FakeProvider fake;
  fake.on(kPath, fake::reply("ok"));
  // The same rule seen from the wire: the slash before "?v=1" must not leave a double slash in the
  // request target.
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1/?v=1", "k", "m");
  ASSERT_TRUE(generateSync(model));
  EXPECT_EQ(fake.requests().at(0).target, "/v1/chat/completions?v=1");
}

TEST(ChatModelWire, ArkPostsToItsEndpointWithTheThinkingSetting) {
  FakeProvider fake;
  fake.on("/api/v3/chat/completions", fake::reply("ok"));
  auto model = NewArkModelAt(fake::testClient(), fake.url() + "/api/v3", "ark-key", "ep-1", 0ms);
  // The reverse of the OpenAI case: Ark turns arkThinking into a "thinking" object and drops
  // extraFields, so the exact body below has no enable_thinking.
  CallOptions options{.arkThinking = "disabled", .extraFields = {{"enable_thinking", true}}};
  ASSERT_TRUE(generateSync(model, {Message::User("q")}, options));
  const auto sent = fake.requests().at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer ark-key");
  EXPECT_EQ(sent.body,
            R"({"model":"ep-1","messages":[{"role":"user","content":"q"}],"thinking":{"type":"disabled"}})");
}

TEST(ChatModelReply, CarriesContentAndReasoning) {
  FakeProvider fake;
  // A vector of answers is used up one per request, in order; the last one is repeated once the
  // others are spent, which several tests below rely on.
  fake.on(kPath, std::vector{fake::reply("answer", "because"), fake::reply("", "only thought")});
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  auto first = generateSync(model);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content, "answer");
  EXPECT_EQ(first->reasoning, "because");
  auto second = generateSync(model);
  ASSERT_TRUE(second);
  // Empty content is still a successful reply when the model only reasoned.
  EXPECT_EQ(second->content, "");
  EXPECT_EQ(second->reasoning, "only thought");
}

TEST(ChatModelReply, ProviderErrorsNameTheStatusAndMessage) {
  FakeProvider fake;
  fake.on(kPath, fake::httpError(401, "Incorrect API key provided"));
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "bad", "m");
  auto reply = generateSync(model);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "提供商返回 HTTP 401：Incorrect API key provided");
  // The status arrives before any event, so the refusal is the outer error of the stream call and
  // reads the same as for Generate.
  auto stream = streamSync(model);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(), "提供商返回 HTTP 401：Incorrect API key provided");
}

TEST(ChatModelReply, ConnectionFailureNamesTheRequest) {
  std::string url;
  {
    // Leaving the block destroys the fake, so the address was valid a moment ago but nobody
    // listens there when the call is made.
    FakeProvider gone;
    url = gone.url();
  }
  auto reply = generateSync(NewOpenAIModel(fake::testClient(), url + "/v1", "k", "m"));
  ASSERT_FALSE(reply);
  // Only the start is compared, because what follows "connect " is the wording of the underlying
  // connection error.
  EXPECT_TRUE(reply.error().message().starts_with("POST " + url + "/v1/chat/completions: connect "))
      << reply.error().message();
}

TEST(ChatModelStream, DeliversFragmentsInOrderThenTheEnd) {
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
  };
  // Each chunk must give exactly one fragment: a chunk with both texts is not split in two, and an
  // empty delta still arrives as a fragment with two empty strings.
  const Case cases[] = {
      {"content only", {{.content = "Hel"}, {.content = "lo"}}},
      {"reasoning only", {{.reasoning = "think"}, {.reasoning = "ing"}}},
      {"reasoning then content, one chunk with both",
       {{.reasoning = "r1"}, {.reasoning = "r2", .content = "c1"}, {.content = " c2\n"}}},
      {"empty delta", {{}, {.content = "x"}}},
  };
  FakeProvider fake;
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  for (const auto& c : cases) {
    // Scripting the same path again replaces its earlier answers, so one fake and one model serve
    // all the cases.
    fake.on(kPath, fake::stream(c.chunks));
    auto got = streamSync(model);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    std::vector<std::pair<std::string, std::string>> want;
    // The expectation is derived from the script itself, so a new case needs no second list to
    // keep in step.
    for (const auto& chunk : c.chunks) want.emplace_back(chunk.reasoning, chunk.content);
    EXPECT_EQ(texts(got->fragments), want) << c.name;
    EXPECT_TRUE(got->end.is(ErrorKind::end_of_stream)) << c.name << ": " << got->end.message();
  }
  // Only the usage event: an empty answer would pass for a successful one.
  fake.on(kPath, fake::stream({}));
  auto got = streamSync(model);
  // The stream does open here; the error comes from the first Recv, which is why it is looked for
  // in end and not in the outer Result.
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->fragments.empty());
  EXPECT_EQ(got->end.message(), texts::kNoChoices);
}

TEST(ChatModelStream, ToleratesKeepAlivesCRLFAndAMissingFinalBlankLine) {
  FakeProvider fake;
  auto chunk = [](const char* content) { return fake::chunkJson({.content = content}); };
  // The pieces are cut so that events and writes do not line up. Lines starting with a colon are
  // comments and give no fragment; "a" ends with CRLF and the ping with bare LF; the JSON of "b"
  // is split after 20 bytes, so the reader has to keep the partial line until the next piece; and
  // "[DONE]" comes without any line end, so it must still be recognised when the body closes.
  fake.on(kPath, fake::sse({{0ms, ": keep-alive\r\n\r\n"},
                            {0ms, "data: " + chunk("a") + "\r\n\r\n: ping\n\n"},
                            {0ms, "data: " + chunk("b").substr(0, 20)},
                            {0ms, chunk("b").substr(20) + "\n\ndata: [DONE]"}}));
  auto got = streamSync(NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m"));
  ASSERT_TRUE(got);
  EXPECT_EQ(texts(got->fragments), (std::vector<std::pair<std::string, std::string>>{
                                       {"", "a"}, {"", "b"}}));
  EXPECT_TRUE(got->end.is(ErrorKind::end_of_stream));
}

TEST(ChatModelWire, ContentAsAnArrayOfPartsArrivesJoined) {
  FakeProvider fake;
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  // Text parts are joined in order and the image part adds nothing: "an" + "swer" gives "answer".
  fake.on(kPath, fake::plain(200, "application/json",
                             R"({"choices":[{"message":{"role":"assistant","content":)"
                             R"([{"type":"text","text":"an"},{"type":"image_url"},)"
                             R"({"type":"text","text":"swer"}]}}]})"));
  auto reply = generateSync(model);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->content, "answer");

  // The same joining within one delta: "a" and "b" make a single fragment "ab". The empty array in
  // the next event yields an empty fragment and does not end the stream, so "c" still arrives.
  fake.on(kPath, fake::sse({{0ms, "data: {\"choices\":[{\"delta\":{\"content\":"
                                  "[{\"type\":\"text\",\"text\":\"a\"},"
                                  "{\"type\":\"text\",\"text\":\"b\"}]}}]}\n\n"},
                            {0ms, "data: {\"choices\":[{\"delta\":{\"content\":[]}}]}\n\n"},
                            {0ms, "data: " + fake::chunkJson({.content = "c"}) + "\n\n"},
                            {0ms, "data: [DONE]\n\n"}}));
  auto got = streamSync(model);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(texts(got->fragments), (std::vector<std::pair<std::string, std::string>>{
                                       {"", "ab"}, {"", ""}, {"", "c"}}));
  EXPECT_TRUE(got->end.is(ErrorKind::end_of_stream)) << got->end.message();
}

TEST(ChatModelStream, BreakOrErrorEventEndsWithAnErrorAfterTheFragments) {
  FakeProvider fake;
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  // The delay holds the second chunk back, so it comes separately from the first and the failure
  // follows both.
  const std::vector<Chunk> chunks = {{.content = "a"}, {.reasoning = "b", .delay = 5ms}};

  fake.on(kPath, fake::streamBreak(chunks));
  auto broken = streamSync(model);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->fragments.size(), 2u);
  // A body cut off midway must not pass for a normal finish, since the caller would take half an
  // answer for a whole one.
  EXPECT_EQ(broken->end.kind(), ErrorKind::generic);
  EXPECT_TRUE(broken->end.message().starts_with("POST " + fake.url() + kPath + ": read response body"))
      << broken->end.message();

  // Here the connection works and the provider itself reports the failure inside the stream. The
  // message therefore carries the provider's text without an HTTP status, unlike a refusal before
  // the stream.
  fake.on(kPath, fake::streamError(chunks, "upstream overloaded"));
  auto failed = streamSync(model);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->fragments.size(), 2u);
  EXPECT_EQ(failed->end.message(), "提供商流式回复出错：upstream overloaded");
}

// Receives the first fragment, reports it, then waits for the rest.
asio::awaitable<Received> firstThenRest(std::shared_ptr<ChatModel> model, ContextPtr ctx,
                                        std::promise<void>* gotFirst, bool closeAfterFirst) {
  // The promise is a borrowed pointer that must outlive the coroutine, and each path sets it
  // exactly once; a path that left it unset would leave the waiting test blocked.
  Received r;
  std::vector<Message> messages = {Message::User("q")};
  auto stream = co_await model->Stream(ctx, std::move(messages));
  if (!stream) {
    r.end = stream.error();
    gotFirst->set_value();
    co_return r;
  }
  auto first = co_await stream->Recv();
  // Copied into the result before the signal below, so whoever waits knows the fragment has been
  // received by then.
  if (first) r.fragments.push_back(*first);
  gotFirst->set_value();
  if (closeAfterFirst) {
    stream->Close();
    // Recv after Close must answer with an error instead of waiting for data that will never come.
    auto after = co_await stream->Recv();
    if (!after) r.end = after.error();
    co_return r;
  }
  // The stream moves into drain, and only its end is kept: r.fragments holds at most the first
  // fragment, whatever else arrives.
  auto rest = co_await drain(std::move(*stream));
  r.end = rest.end;
  co_return r;
}

TEST(ChatModelCancel, CancellingAStreamClosesTheUpstreamConnection) {
  FakeProvider fake;
  // The provider sends one fragment and then neither continues nor ends, so only the cancellation
  // can finish the stream.
  fake.on(kPath, fake::streamStall({{.content = "first"}}));
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  auto ctx = Context::withCancel(Context::background());
  std::promise<void> gotFirst;
  auto done = fake::spawn(firstThenRest(model, ctx, &gotFirst, false));
  // Without this wait the cancellation could hit a call that has not been sent yet, which would
  // leave the case of an open stream untested.
  gotFirst.get_future().wait();
  ctx->cancel();
  auto r = done.get();
  ASSERT_EQ(r.fragments.size(), 1u);
  EXPECT_TRUE(r.end.is(ErrorKind::cancelled)) << r.end.message();
  // Observed on the provider's side: an error for the caller alone would not show that the
  // connection was given up.
  EXPECT_TRUE(fake.waitForClosedConnections(1));
}

TEST(ChatModelCancel, ClosingAStreamEarlyReleasesTheConnection) {
  FakeProvider fake;
  fake.on(kPath, fake::streamStall({{.content = "first"}}));
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  std::promise<void> gotFirst;
  // This context is never cancelled, so the end can come only from Close. The coroutine closes the
  // stream itself, so the test need not wait for the promise, which must be passed all the same
  // because it is always set.
  auto done = fake::spawn(firstThenRest(model, Context::background(), &gotFirst, true));
  auto r = done.get();
  ASSERT_EQ(r.fragments.size(), 1u);
  EXPECT_EQ(r.end.message(), "流式回复已关闭");
  EXPECT_TRUE(fake.waitForClosedConnections(1));
}

// Through its context (the host, from another thread) or through its caller's cancellation slot
// (a request whose client went away).
TEST(ChatModelCancel, CancellingACallClosesTheUpstreamConnection) {
  for (bool byContext : {true, false}) {
    SCOPED_TRACE(byContext ? "context" : "caller");
    FakeProvider fake;
    fake.on(kPath, fake::stall());
    // An Ark model, because this kind retries failures: the single request counted at the end then
    // shows that a cancellation is not treated as one of them.
    auto model = NewArkModelAt(fake::testClient(), fake.url() + "/v1", "k", "m", 0ms);
    auto ctx = Context::withCancel(Context::background());
    fake::CancellableRun call(model->Generate(ctx, {Message::User("q")}));
    // The request must have reached the provider first, or there would be no connection to close.
    ASSERT_TRUE(fake.waitForRequests(1));
    if (byContext) {
      ctx->cancel();
    } else {
      call.cancel();
    }
    auto reply = call.get();
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is(ErrorKind::cancelled));
    // Both ways of cancelling give the same text, so a caller need not know which one happened.
    EXPECT_EQ(reply.error().message(), "POST " + fake.url() + kPath + ": context canceled");
    EXPECT_TRUE(fake.waitForClosedConnections(1));
    EXPECT_EQ(fake.requests().size(), 1u) << "a cancelled call is not retried";
  }
}

TEST(ChatModelArk, RetriesFailuresBeforeAnyReplyAtMostTwice) {
  struct Case {
    const char* name;
    std::vector<fake::Answer> answers;
    // Counts the first attempt too: two retries make three requests.
    std::size_t requests;
    const char* error;  // null: success
  };
  // 500, 429 and 503 are retried, 400 is not. The only scripted 503 answers all three attempts,
  // and when they are spent the caller gets the provider's last error unchanged.
  const Case cases[] = {
      {"500 then 429 then success",
       {fake::httpError(500, "boom"), fake::httpError(429, "busy"), fake::reply("ok")}, 3, nullptr},
      {"three 503s", {fake::httpError(503, "down")}, 3, "提供商返回 HTTP 503：down"},
      {"400 is final", {fake::httpError(400, "bad request")}, 1,
       "提供商返回 HTTP 400：bad request"},
  };
  for (const auto& c : cases) {
    FakeProvider fake;
    fake.on(kPath, c.answers);
    auto model = NewArkModelAt(fake::testClient(), fake.url() + "/v1", "k", "m", 1ms);
    auto reply = generateSync(model);
    EXPECT_EQ(fake.requests().size(), c.requests) << c.name;
    if (c.error) {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().message();
      EXPECT_EQ(reply->content, "ok");
    }
  }
}

TEST(ChatModelArk, RetriesAStreamThatGotNoReplyButNotOneThatBroke) {
  FakeProvider fake;
  // Traced: the 502 comes before any reply, so the stream is asked for again; the second answer
  // delivers "a" and breaks, which is final because a resend would repeat text the caller already
  // has. The third answer stays unused, hence two requests.
  fake.on(kPath, std::vector{fake::httpError(502, "bad gateway"), fake::streamBreak({{.content = "a"}}),
                             fake::stream({{.content = "never asked"}})});
  auto model = NewArkModelAt(fake::testClient(), fake.url() + "/v1", "k", "m", 1ms);
  auto got = streamSync(model);
  ASSERT_TRUE(got);
  EXPECT_EQ(texts(got->fragments), (std::vector<std::pair<std::string, std::string>>{{"", "a"}}));
  EXPECT_FALSE(got->end.is(ErrorKind::end_of_stream));
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(ChatModelOpenAI, DoesNotRetry) {
  FakeProvider fake;
  // The same 500 that Ark retries. The "ok" behind it would turn a wrongful retry into a success,
  // so the test would notice.
  fake.on(kPath, std::vector{fake::httpError(500, "boom"), fake::reply("ok")});
  auto reply = generateSync(NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "提供商返回 HTTP 500：boom");
  EXPECT_EQ(fake.requests().size(), 1u);
}

// The part of the log record before its attributes, used to find and count records; a change of
// wording or level has to be made here as well.
constexpr const char* kRefusedRecord =
    "WARN llm: 提供商拒绝了附加的请求字段，此后调用不再附加";

// The value is false on purpose: the provider may reject the field's mere presence, whatever it
// holds.
CallOptions withoutThinking() { return {.extraFields = {{"enable_thinking", false}}}; }

bool carriesThinking(const fake::RecordedRequest& request) {
  // Looks for the key and not its value, which is false when the field is sent.
  return request.json.as_object().contains("enable_thinking");
}

TEST(ChatModelRefusedFields, ARefusedExtraFieldIsLeftOutOnceAndForAll) {
  // The wordings put the field's name in different places. In the last one the message does not
  // name it; it stands only in the "loc" array, so looking at the message text alone would miss
  // it.
  const std::pair<const char*, std::string> refusals[] = {
      {"unrecognized argument",
       R"({"error":{"message":"Unrecognized request argument supplied: enable_thinking"}})"},
      {"unknown name", R"({"error":{"message":"Invalid JSON payload received. )"
                       R"(Unknown name \"enable_thinking\": Cannot find field."}})"},
      {"extra inputs", R"({"detail":[{"type":"extra_forbidden","loc":["body","enable_thinking"],)"
                       R"("msg":"Extra inputs are not permitted","input":false}]})"},
  };
  for (const auto& [name, refusal] : refusals) {
    SCOPED_TRACE(name);
    testing::LogCapture log;
    FakeProvider fake;
    fake.on(kPath, std::vector{fake::plain(400, "application/json", refusal), fake::reply("ok")});
    // A fresh model for each wording, because a model remembers the refusal and would not send the
    // field a second time.
    auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
    auto reply = generateSync(model, {Message::User("q")}, withoutThinking());
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->content, "ok");
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_TRUE(carriesThinking(fake.requests()[0]));
    EXPECT_EQ(fake.requests()[1].body,
              R"({"model":"m","messages":[{"role":"user","content":"q"}]})");
    // The record names the provider by its address without the /v1 path, and the field that was
    // refused.
    EXPECT_EQ(log.matching(kRefusedRecord),
              std::vector<std::string>{std::string(kRefusedRecord) +
                                       " provider=" + fake.url() + " field=enable_thinking"})
        << log.joined();

    // The caller passes the same option again; the model leaves it out by itself, so there is one
    // request instead of a refusal and a resend, and no second record.
    ASSERT_TRUE(generateSync(model, {Message::User("q")}, withoutThinking()));
    ASSERT_EQ(fake.requests().size(), 3u);
    EXPECT_FALSE(carriesThinking(fake.requests()[2])) << "later calls go without the field";
    EXPECT_EQ(log.matching(kRefusedRecord).size(), 1u) << log.joined();
  }
}

TEST(ChatModelRefusedFields, ARefusalNamingNoFieldOfOursIsFinal) {
  struct Case {
    const char* name;
    CallOptions options;
    const char* message;
  };
  // A resend helps only if the refusal names a field this call added. "enable_thinking_x" contains
  // our name but is a different one, so whole names must be compared; and without extra fields the
  // second body would equal the first.
  const Case cases[] = {
      {"another field", withoutThinking(), "Unrecognized request argument supplied: top_k"},
      {"a longer name", withoutThinking(),
       "Unrecognized request argument supplied: enable_thinking_x"},
      {"no extra field sent", {}, "Unrecognized request argument supplied: enable_thinking"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    FakeProvider fake;
    // The unused "ok" would show a wrongful resend as a success.
    fake.on(kPath, std::vector{fake::httpError(400, c.message), fake::reply("ok")});
    auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
    auto reply = generateSync(model, {Message::User("q")}, c.options);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), std::string("提供商返回 HTTP 400：") + c.message);
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_TRUE(log.matching(kRefusedRecord).empty()) << log.joined();
  }
}

TEST(ChatModelRefusedFields, AStreamRefusedTheSameWayGoesAgainWithoutTheField) {
  testing::LogCapture log;
  FakeProvider fake;
  // The refusal is dealt with while the stream is being opened, so the caller sees one successful
  // stream and no trace of the first attempt.
  fake.on(kPath, std::vector{fake::httpError(400, "Unknown name \"enable_thinking\""),
                             fake::stream({{.content = "x"}})});
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  auto got = streamSync(model, {Message::User("q")}, withoutThinking());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(texts(got->fragments), (std::vector<std::pair<std::string, std::string>>{{"", "x"}}));
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_TRUE(carriesThinking(fake.requests()[0]));
  // Only the extra field goes; the members that make it a stream stay.
  EXPECT_EQ(fake.requests()[1].body,
            R"({"model":"m","messages":[{"role":"user","content":"q"}],"stream":true,)"
            R"("stream_options":{"include_usage":true}})");
  EXPECT_EQ(log.matching(kRefusedRecord).size(), 1u) << log.joined();
}

// Such a call keeps its messages to encode the body anew without the field.
TEST(ChatModelRefusedFields, AFieldThatReplacedAMemberIsLeftOutToo) {
  testing::LogCapture log;
  FakeProvider fake;
  fake.on(kPath, std::vector{fake::httpError(400, "Unrecognized request argument supplied: model"),
                             fake::reply("ok")});
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  // "model" is also a member the body already has, so the extra value takes its place at the
  // front, while enable_thinking is appended at the end.
  const CallOptions renamed{.extraFields = {{"model", "other"}, {"enable_thinking", false}}};
  auto reply = generateSync(model, {Message::User("q")}, renamed);
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[0].body,
            R"({"model":"other","messages":[{"role":"user","content":"q"}],)"
            R"("enable_thinking":false})");
  // The refusal named only "model", yet both extra fields are gone and the model's own name "m" is
  // back. Cutting "model" out of the sent text would have left the body without one.
  EXPECT_EQ(fake.requests()[1].body, R"({"model":"m","messages":[{"role":"user","content":"q"}]})");
}

TEST(ChatModelPool, ConsecutiveCallsReuseOneConnection) {
  FakeProvider fake;
  fake.on(kPath, std::vector{fake::reply("1"), fake::reply("2")});
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  // Three calls on two scripted answers: the third gets "2" again.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(generateSync(model));
  fake.on(kPath, fake::stream({{.content = "s"}}));
  // streamSync reads each stream to its end, which leaves the connection free for the next call.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(streamSync(model));
  // Five calls in all, plain and streamed, share this one connection.
  EXPECT_EQ(fake.connectionsAccepted(), 1u);
  for (const auto& r : fake.requests()) EXPECT_EQ(r.connection, 1u);
}

// Each stream asks for its own number and must get exactly its own fragments back, in order.
asio::awaitable<Result<Received>> numberedStream(std::shared_ptr<ChatModel> model, int n) {
  // Not a coroutine itself: it hands its temporaries to streamAll, whose frame takes them by value
  // before this returns.
  return streamAll(model, Context::background(), {Message::User(std::to_string(n))}, {});
}

TEST(ChatModelConcurrency, HundredStreamsOnOneModelEachGetTheirFragmentsInOrder) {
  constexpr int kStreams = 100;
  constexpr int kChunks = 20;
  FakeProvider fake;
  fake.on(kPath, [](const fake::RecordedRequest& request) {
    // The answer depends on the request, so a fragment delivered to the wrong stream shows up by
    // its number.
    const auto n = std::string(request.json.at("messages").at(0).at("content").as_string());
    std::vector<Chunk> chunks;
    for (int i = 0; i < kChunks; ++i) {
      // For n = 7, chunk 4 is reasoning "7r4" with content "7:4" after 1 ms, and chunk 5 has no
      // reasoning and content "7:5" after 2 ms. The uneven delays interleave the streams.
      chunks.push_back({.reasoning = i % 2 ? "" : n + "r" + std::to_string(i),
                        .content = n + ":" + std::to_string(i),
                        .delay = std::chrono::milliseconds(i % 3)});
    }
    return fake::stream(chunks);
  });
  auto model = NewOpenAIModel(fake::testClient(), fake.url() + "/v1", "k", "m");
  std::vector<std::future<Result<Received>>> running;
  // All streams are started before the first result is awaited; collecting inside this loop would
  // run them one after another.
  for (int n = 0; n < kStreams; ++n) {
    running.push_back(fake::spawn(numberedStream(model, n)));
  }
  for (int n = 0; n < kStreams; ++n) {
    auto got = running[n].get();
    ASSERT_TRUE(got) << n << ": " << got.error().message();
    // Stops the test on a short stream, as the loop below indexes up to kChunks.
    ASSERT_EQ(got->fragments.size(), static_cast<std::size_t>(kChunks)) << n;
    for (int i = 0; i < kChunks; ++i) {
      const auto& f = got->fragments[i];
      EXPECT_EQ(f.content, std::to_string(n) + ":" + std::to_string(i));
      EXPECT_EQ(f.reasoning, i % 2 ? "" : std::to_string(n) + "r" + std::to_string(i));
    }
    EXPECT_TRUE(got->end.is(ErrorKind::end_of_stream));
  }
}

}  // namespace
}  // namespace brisel::llm
