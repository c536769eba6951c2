// What a configured provider adds to its calls: extra headers, hidden secrets, retries before the
// first byte, another provider taking a failed call, and the model list.

#include <gtest/gtest.h>
#include <strings.h>

#include "llm/chat_model.hpp"
#include "llm/model_list.hpp"
#include "llm/provider_types.hpp"
#include "support/fake_provider.hpp"
#include "support/log_capture.hpp"
#include "support/run_sync.hpp"

namespace brisel::llm {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using fake::FakeProvider;
using fake::runSync;

constexpr const char* kPath = "/v1/chat/completions";
// provider() puts this key into each configuration; the error tests expect *** in its place.
constexpr const char* kKey = "sk-live-0123456789";

// Describes an OpenAI-type provider; tests for other types or settings change the returned copy
// before using it.
config::ProviderConfig provider(const std::string& url, config::ExtraHeaders headers = {}) {
  config::ProviderConfig p;
  p.name = "first";
  p.type = "openai";
  p.api_key = kKey;
  p.base_url = url + "/v1";
  p.model = "m";
  p.headers = std::move(headers);
  return p;
}

std::shared_ptr<ChatModel> modelOf(const config::ProviderConfig& p) {
  auto model = CreateChatModel(fake::testClient(), Context::background(), p);
  EXPECT_TRUE(model) << model.error().message();
  return *model;
}

Result<Reply> generate(const std::shared_ptr<ChatModel>& model, CallOptions options = {}) {
  return runSync(model->Generate(Context::background(), {Message::User("q")}, std::move(options)));
}

// The stream's fragments' content joined, or the error that ended it before its end.
asio::awaitable<Result<std::string>> streamed(std::shared_ptr<ChatModel> model) {
  std::vector<Message> messages{Message::User("q")};
  auto stream = co_await model->Stream(Context::background(), std::move(messages), {});
  if (!stream) co_return fail(stream.error());
  std::string content;
  for (;;) {
    auto fragment = co_await stream->Recv();
    if (!fragment) {
      // Only the regular end counts as success. After any other error the content gathered so far
      // is dropped, so a broken stream never looks like a short answer.
      if (fragment.error().is(ErrorKind::end_of_stream)) co_return content;
      co_return fail(fragment.error());
    }
    content += fragment->content;
  }
}

Result<std::string> stream(const std::shared_ptr<ChatModel>& model) {
  return runSync(streamed(model));
}

std::size_t count(const fake::RecordedRequest& request, std::string_view name) {
  std::size_t n = 0;
  for (const auto& [header, value] : request.headers) {
    // Adds 1 for each name that matches without regard to case. strcasecmp reads up to a
    // terminating zero, so name has to come from a string literal or another terminated string.
    n += strcasecmp(header.c_str(), name.data()) == 0;
  }
  return n;
}

TEST(ProviderHeaders, ReachTheProviderAndReplaceOursOfTheSameName) {
  FakeProvider fake;
  fake.on(kPath, fake::reply("ok"));
  fake.on("/v1/models", fake::plain(200, "application/json", R"({"data":[]})"));
  // The names are in lower case on purpose: they must still replace the model's own Authorization
  // and User-Agent. Counting each as 1 below shows a replacement, where an added second header
  // would give 2.
  auto p = provider(fake.url(), {{"x-gw-provider", "west"},
                                 {"authorization", "Bearer gateway-token"},
                                 {"user-agent", "exam-tool/2"}});
  ASSERT_TRUE(generate(modelOf(p)));
  ASSERT_TRUE(runSync(ListModels(fake::testClient(), Context::background(), p)));
  // Covers the chat call and the model list alike, as both have to send the configured headers.
  for (const auto& sent : fake.requests()) {
    SCOPED_TRACE(sent.target);
    EXPECT_EQ(sent.header("X-Gw-Provider"), "west");
    EXPECT_EQ(sent.header("Authorization"), "Bearer gateway-token");
    EXPECT_EQ(sent.header("User-Agent"), "exam-tool/2");
    EXPECT_EQ(count(sent, "Authorization"), 1u);
    EXPECT_EQ(count(sent, "User-Agent"), 1u);
  }
  // A header the configuration does not mention keeps its own value; request 0 is the chat call.
  EXPECT_EQ(fake.requests().at(0).header("Content-Type"), "application/json");
}

// A provider that echoes the request puts the key into its error texts; none of them reaches
// the caller.
TEST(ProviderSecrets, AreHiddenInEveryErrorPassedOn) {
  // Holds three secrets: the API key, the api-key header's value, and the X-Token value including
  // its "Bearer ". Hence the expected text: the first "Bearer" stays because only the key after it
  // is secret, while the last one vanishes with its token.
  const std::string echo =
      std::string("Bearer ") + kKey + " api-key=az-7777777 token=Bearer gw-99999";
  struct Case {
    const char* name;
    fake::Answer answer;
    bool streamed;
  };
  // The ways an error text can arrive: with an error status, inside a 200 reply, as an event after
  // a fragment, or in place of the stream.
  const Case cases[] = {
      {"HTTP error", fake::httpError(401, "bad header: Authorization: " + echo), false},
      {"error in a 200 reply", fake::plain(200, "application/json",
                                           R"({"error":{"message":")" + echo + R"("}})"),
       false},
      {"stream error event", fake::streamError({{.content = "a"}}, echo), true},
      {"stream refused", fake::httpError(403, echo), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.on(kPath, c.answer);
    auto model = modelOf(
        provider(fake.url(), {{"api-key", "az-7777777"}, {"X-Token", "Bearer gw-99999"}}));
    const auto error = c.streamed ? stream(model).error() : generate(model).error();
    EXPECT_NE(error.message().find("Bearer *** api-key=*** token=***"), std::string::npos)
        << error.message();
  }
  // An Authorization value counts twice, whole and without its "Bearer ". X-Title is not a source
  // of secrets, and the value "short" is left out. The longest comes first: replacing "tok-5678"
  // before "Bearer tok-5678" would leave the word "Bearer" standing.
  EXPECT_EQ(secretsOf("sk-12345", {{"Authorization", "Bearer tok-5678"},
                                   {"X-Title", "sk-12345 tok-5678"},
                                   {"api-key", "short"}}),
            (std::vector<std::string>{"Bearer tok-5678", "sk-12345", "tok-5678"}));
}

// Sets the count on the finished endpoint, so it bypasses the limit EndpointOf applies to
// configured values. The millisecond settings keep the waits short.
Endpoint retrying(const std::string& url, int retries) {
  auto endpoint = *EndpointOf(provider(url));
  endpoint.retries = retries;
  endpoint.retryDelay = 1ms;
  endpoint.retryAfterUnit = 1ms;
  return endpoint;
}

// The header's value is text because HTTP allows either a number or a date there.
fake::Answer busy(int status, std::string retryAfter) {
  auto answer = fake::httpError(status, "busy");
  answer.headers.emplace_back("Retry-After", std::move(retryAfter));
  return answer;
}

TEST(ProviderRetries, ResendOnlyWhatGotNoReplyOrABusyAnswer) {
  struct Case {
    const char* name;
    int retries;
    std::vector<fake::Answer> answers;
    std::size_t requests;
    const char* error;  // null: "ok"
  };
  // Traced for "502 and 504 until none are left": two retries make three requests, answered 502,
  // 504 and 504 again, so the caller sees the last error, "b". A date in Retry-After must not stop
  // the resend, and a reset connection counts as no reply. Unlike for Ark, 500 is final here.
  const Case cases[] = {
      {"429 with Retry-After", 2, {busy(429, "1"), fake::reply("ok")}, 2, nullptr},
      {"Retry-After as a date", 1, {busy(503, "Wed, 21 Oct 2026 07:28:00 GMT"), fake::reply("ok")},
       2, nullptr},
      {"503 then 200", 3, {fake::httpError(503, "down"), fake::reply("ok")}, 2, nullptr},
      {"reset then 200", 1, {fake::reset(), fake::reply("ok")}, 2, nullptr},
      {"502 and 504 until none are left", 2,
       {fake::httpError(502, "a"), fake::httpError(504, "b")}, 3, "提供商返回 HTTP 504：b"},
      {"500 is final", 3, {fake::httpError(500, "boom"), fake::reply("ok")}, 1,
       "提供商返回 HTTP 500：boom"},
      {"none by default", 0, {fake::httpError(503, "down"), fake::reply("ok")}, 1,
       "提供商返回 HTTP 503：down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.on(kPath, c.answers);
    // Built from the endpoint directly, since the changed retry settings are not part of the
    // configuration.
    auto model = std::make_shared<ChatModel>(fake::testClient(), retrying(fake.url(), c.retries));
    auto reply = generate(model);
    EXPECT_EQ(fake.requests().size(), c.requests);
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message(), c.error);
    } else {
      ASSERT_TRUE(reply) << reply.error().message();
      EXPECT_EQ(reply->content, "ok");
    }
  }
}

TEST(ProviderRetries, NeverAfterAFragmentReachedTheCaller) {
  FakeProvider fake;
  // One of three retries goes on the 503. The broken stream has already handed over "a", so the
  // two left stay unused and the third answer is not asked for.
  fake.on(kPath, std::vector{fake::httpError(503, "down"), fake::streamBreak({{.content = "a"}}),
                             fake::stream({{.content = "never asked"}})});
  auto model = std::make_shared<ChatModel>(fake::testClient(), retrying(fake.url(), 3));
  EXPECT_FALSE(stream(model));
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(ProviderRetries, TheConfiguredCountIsKeptWithinItsRangeAndArkKeepsItsOwn) {
  // Type, configured count, count in use. Values are held between 0 and 3, so 7 becomes 3 and -1
  // becomes 0; Ark uses 2 whatever is configured.
  const std::tuple<const char*, int, int> cases[] = {
      {"openai", 2, 2}, {"qwen", 7, 3}, {"custom", -1, 0}, {"ark", 0, 2}, {"ark", 3, 2}};
  for (const auto& [type, configured, used] : cases) {
    // The address only has to be well formed, as no call is made.
    auto p = provider("http://127.0.0.1:1");
    p.type = type;
    p.retries = configured;
    EXPECT_EQ(EndpointOf(p)->retries, used) << type << " " << configured;
  }
}

// The first provider is of type openai and the alternates are of type qwen with their own key, so
// a request shows whose settings it was built with. The alternates are named alt1, alt2 and so on,
// in the order they are tried.
std::shared_ptr<ChatModel> falling(const FakeProvider& first,
                                   const std::vector<const FakeProvider*>& next) {
  std::vector<Alternate> alternates;
  for (std::size_t i = 0; i < next.size(); ++i) {
    auto p = provider(next[i]->url());
    p.type = "qwen";
    p.api_key = "sk-alt";
    alternates.push_back({modelOf(p), "alt" + std::to_string(i + 1), p.type});
  }
  return modelOf(provider(first.url()))->withAlternates(std::move(alternates));
}

constexpr const char* kAnsweredRecord = "INFO llm: 调用改由下一个提供商应答";

TEST(ProviderFallback, TheNextProviderTakesACallThatFailedBeforeAnyByte) {
  struct Case {
    const char* name;
    bool streamed;
    fake::Answer first;
    fake::Answer second;
    fake::Answer third;
    const char* got;         // the content, or the error when `answeredBy` is null
    const char* answeredBy;  // "": the first provider
  };
  // An alternate that fails passes the call on to the next, even on a 401. A 500, final for
  // retries, still moves to the next provider. Before the first fragment a stream counts as failed
  // when it brings an error event or no choice at all. When all fail, the caller gets the first
  // provider's error, not the last one's.
  const Case cases[] = {
      {"the first answers", false, fake::reply("one"), fake::reply("two"), fake::reply("three"),
       "one", ""},
      {"the first streams", true, fake::stream({{.content = "s"}, {.content = "1"}}),
       fake::stream({{.content = "s2"}}), fake::stream({{.content = "s3"}}), "s1", ""},
      {"a stream that fails before its first fragment", true,
       fake::streamError({}, "overloaded"), fake::stream({{.content = "s2"}}),
       fake::stream({{.content = "s3"}}), "s2", "alt1"},
      {"a stream without a choice", true, fake::stream({}), fake::stream({{.content = "s2"}}),
       fake::stream({{.content = "s3"}}), "s2", "alt1"},
      {"first down, second answers", false, fake::httpError(503, "down"), fake::reply("two"),
       fake::reply("three"), "two", "alt1"},
      {"second refuses, third answers", false, fake::reset(), fake::httpError(401, "no"),
       fake::reply("three"), "three", "alt2"},
      {"all down: the first error", false, fake::httpError(500, "first"),
       fake::httpError(500, "second"), fake::httpError(500, "third"), "提供商返回 HTTP 500：first",
       nullptr},
      {"a stream", true, fake::httpError(429, "busy"), fake::stream({{.content = "s2"}}),
       fake::stream({{.content = "s3"}}), "s2", "alt1"},
      {"streams all down", true, fake::httpError(502, "first"), fake::httpError(502, "second"),
       fake::httpError(502, "third"), "提供商返回 HTTP 502：first", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    FakeProvider one, two, three;
    one.on(kPath, c.first);
    two.on(kPath, c.second);
    three.on(kPath, c.third);
    auto model = falling(one, {&two, &three});
    // The lambda brings a plain reply into the same form as a stream's result, so one set of
    // checks serves both.
    Result<std::string> got = c.streamed ? stream(model) : [&]() -> Result<std::string> {
      auto reply = generate(model, ThinkingOption("openai", thinking::off));
      if (!reply) return fail(reply.error());
      return reply->content;
    }();
    // The null check has to come first; the second test then asks whether the string is empty,
    // that is, whether the first provider answered.
    if (c.answeredBy && !*c.answeredBy) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.got);
      EXPECT_TRUE(log.matching(kAnsweredRecord).empty()) << log.joined();
      EXPECT_TRUE(two.requests().empty());
    } else if (c.answeredBy) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.got);
      const auto record = std::string(kAnsweredRecord) + " provider=" + c.answeredBy;
      // Exactly one record, naming the provider that answered; an alternate that failed on the way
      // leaves none of this kind.
      EXPECT_EQ(log.matching(kAnsweredRecord), std::vector<std::string>{record}) << log.joined();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.got);
      EXPECT_TRUE(log.matching(kAnsweredRecord).empty()) << log.joined();
    }
    // With no retries configured, a failed first provider is asked once before the call moves on.
    EXPECT_EQ(one.requests().size(), 1u);
  }
}

TEST(ProviderFallback, TheAlternateGetsTheCallsThinkingChoiceInItsOwnForm) {
  FakeProvider one, two;
  one.on(kPath, fake::httpError(503, "down"));
  two.on(kPath, fake::reply("ok"));
  auto model = falling(one, {&two});
  // The option is given in Kimi's form, a "thinking" object. The alternate is of type qwen and
  // must get the same choice as enable_thinking: off becomes false, on becomes true.
  ASSERT_TRUE(generate(model, ThinkingOption("kimi", thinking::off)));
  ASSERT_TRUE(generate(model, ThinkingOption("kimi", thinking::on)));
  EXPECT_EQ(one.requests().at(0).json.at("thinking").at("type"), "disabled");
  EXPECT_EQ(two.requests().at(0).json.at("enable_thinking"), false);
  EXPECT_EQ(two.requests().at(1).json.at("enable_thinking"), true);
  EXPECT_EQ(two.requests().at(0).header("Authorization"), "Bearer sk-alt");
}

TEST(ProviderFallback, AStreamThatBrokeAfterAFragmentIsNotTakenOver) {
  FakeProvider one, two;
  one.on(kPath, fake::streamBreak({{.content = "a"}}));
  two.on(kPath, fake::stream({{.content = "b"}}));
  // The caller already has "a", so an answer from another provider would be glued to the start of
  // this one.
  EXPECT_FALSE(stream(falling(one, {&two})));
  EXPECT_TRUE(two.requests().empty());
}

Result<std::vector<std::string>> listModels(const config::ProviderConfig& p,
                                            ContextPtr ctx = Context::background()) {
  return runSync(ListModels(fake::testClient(), std::move(ctx), p));
}

TEST(ProviderModelList, AnswersTheIdsSortedOrSaysWhyNot) {
  struct Case {
    const char* name;
    fake::Answer answer;
    std::vector<std::string> ids;
    const char* error;  // null: success
    // Last and with a default, so only the time-out case has to give its own limit.
    std::chrono::milliseconds limit = 60s;
  };
  // The ids come back sorted, and an entry without an id is skipped. For the 404 the "error" and
  // "message" texts are joined as "Not Found: no list", the echoed key is hidden here too, and a
  // reply that is not JSON is quoted in the error.
  const Case cases[] = {
      {"list", fake::plain(200, "application/json",
                           R"({"object":"list","data":[{"id":"qwen-max"},{"id":"deepseek-r1"},)"
                           R"({"object":"model"},{"id":"gpt-4o"}]})"),
       {"deepseek-r1", "gpt-4o", "qwen-max"}, nullptr},
      {"404", fake::plain(404, "application/json", R"({"error":"Not Found","message":"no list"})"),
       {}, "获取模型列表失败: 提供商返回 HTTP 404：Not Found: no list"},
      {"key echoed", fake::httpError(401, std::string("bad key ") + kKey), {},
       "获取模型列表失败: 提供商返回 HTTP 401：bad key ***"},
      {"not a list", fake::plain(200, "text/html", "<html>"), {},
       "获取模型列表失败: 提供商的回复无法解析：<html>"},
      {"time-out", fake::stall(), {}, "获取模型列表失败: 提供商没有及时答复", 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.on("/v1/models", c.answer);
    auto p = provider(fake.url());
    p.base_url += "/";  // the trailing slash is dropped as for chat calls
    auto got = listModels(p, Context::withTimeout(Context::background(), c.limit));
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.ids);
    }
    // A failed list is not asked for again.
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].method, "GET");
    EXPECT_EQ(fake.requests()[0].header("Authorization"), std::string("Bearer ") + kKey);
  }
}

TEST(ProviderModelList, ArkHasNoneAndAnAddressThatCannotBeReachedIsSaidSo) {
  // Success with an empty list, although nothing is scripted at this address: Ark is answered
  // without a usable provider behind it.
  auto ark = provider("http://127.0.0.1:1");
  ark.type = "ark";
  auto none = listModels(ark);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  std::string url;
  {
    // Destroyed at the end of the block, so the connection is refused at an address that was in
    // use just before.
    FakeProvider gone;
    url = gone.url();
  }
  auto unreachable = listModels(provider(url));
  ASSERT_FALSE(unreachable);
  // The text is built in layers: the list failed, the provider could not be reached, then the
  // request and the connection error.
  EXPECT_TRUE(unreachable.error().message().starts_with("获取模型列表失败: 无法连接提供商：GET " + url +
                                                        "/v1/models: connect "))
      << unreachable.error().message();
}

}  // namespace
}  // namespace brisel::llm
