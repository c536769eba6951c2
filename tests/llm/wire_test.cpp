/*
 * Checks the JSON sent to a provider and what is read back from it, using strings in memory
 * instead of a connection. The request tests encode a conversation and compare the whole body as
 * text, so field order and escaping count as much as the values. The reply tests pass complete
 * bodies to decodeReply and single stream events to decodeEvent, and the rules for content are run
 * through both decoders because they must agree. The last test turns a failed status and its body
 * into one message for the user.
 */
#include <gtest/gtest.h>

#include "llm/wire.hpp"

namespace brisel::llm::wire {
namespace {

namespace bj = boost::json;

// The URL can stay empty because these tests compare bodies, and neither the URL nor the key is
// part of one.
Endpoint endpoint(Family family) {
  return Endpoint{.family = family, .url = "", .apiKey = "k", .model = "m"};
}

// Covers each shape a message takes here: system text with a newline, quotes and HTML characters,
// a user message made of parts, an assistant turn, and a user message of plain text. kMessagesJson
// spells out its encoding, so the two must be changed together.
const std::vector<Message> kConversation = {
    Message::System("[request_time: t]\nrules <b> & \"q\""),
    Message::User({ContentPart::Text("题目"),
                   ContentPart::ImageBase64("AAAA", "image/jpeg", "high"),
                   ContentPart::ImageURL("https://img.test/a.png", "low")}),
    Message::Assistant("earlier"),
    Message::User("plain"),
};

constexpr std::string_view kMessagesJson =
    R"("messages":[{"role":"system","content":"[request_time: t]\nrules \u003cb\u003e \u0026 \"q\""},)"
    R"({"role":"user","content":[{"type":"text","text":"题目"},)"
    R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,AAAA","detail":"high"}},)"
    R"({"type":"image_url","image_url":{"url":"https://img.test/a.png","detail":"low"}}]},)"
    R"({"role":"assistant","content":"earlier"},{"role":"user","content":"plain"}])";

// The head ends after the messages array, so a lone "}" completes a body that isn't streamed:
// "stream" is then left out, not sent as false. When streaming, the compatible family also asks
// for usage through stream_options, and ark does not.
TEST(WireRequest, BothFamiliesSendTheSameConversation) {
  const std::string head = R"({"model":"m",)" + std::string(kMessagesJson);
  EXPECT_EQ(encodeRequest(endpoint(Family::openai_compatible), kConversation, {}, false),
            head + "}");
  EXPECT_EQ(encodeRequest(endpoint(Family::openai_compatible), kConversation, {}, true),
            head + R"(,"stream":true,"stream_options":{"include_usage":true}})");
  EXPECT_EQ(encodeRequest(endpoint(Family::ark), kConversation, {}, false), head + "}");
  EXPECT_EQ(encodeRequest(endpoint(Family::ark), kConversation, {}, true),
            head + R"(,"stream":true})");
}

TEST(WireRequest, EachFamilyTakesItsOwnOptionAndIgnoresTheOther) {
  struct Case {
    const char* name;
    Family family;
    bool stream;
    CallOptions options;
    const char* tail;  // the body after "messages"
  };
  // Both helpers fill CallOptions by position, the ark mode first and the extra fields second, so
  // they depend on the order of its members.
  auto extra = [](bj::object fields) { return CallOptions{std::nullopt, std::move(fields)}; };
  auto ark = [](const char* type) { return CallOptions{std::string(type), {}}; };
  constexpr auto openai = Family::openai_compatible;
  // Extra fields go to the end unless the name is already there; then the new value takes the old
  // one's place. With streaming on, {"stream":false,"x":1} turns "stream":true into false where it
  // stands, leaves stream_options after it, and appends "x":1.
  const Case cases[] = {
      {"extra field appended", openai, false, extra({{"enable_thinking", false}}),
       R"(,"enable_thinking":false})"},
      {"object field appended", openai, false, extra({{"thinking", {{"type", "disabled"}}}}),
       R"(,"thinking":{"type":"disabled"}})"},
      {"extra replaces a field in place", openai, true, extra({{"stream", false}, {"x", 1}}),
       R"(,"stream":false,"stream_options":{"include_usage":true},"x":1})"},
      {"ark option ignored", openai, false, ark("enabled"), "}"},
      {"ark thinking enabled", Family::ark, false, ark("enabled"),
       R"(,"thinking":{"type":"enabled"}})"},
      {"ark thinking disabled, stream", Family::ark, true, ark("disabled"),
       R"(,"stream":true,"thinking":{"type":"disabled"}})"},
      {"extra ignored by ark", Family::ark, false, extra({{"enable_thinking", true}}), "}"},
  };
  const std::vector<Message> one = {Message::User("q")};
  const std::string head = R"({"model":"m","messages":[{"role":"user","content":"q"}])";
  for (const auto& c : cases) {
    EXPECT_EQ(encodeRequest(endpoint(c.family), one, c.options, c.stream), head + c.tail)
        << c.name;
  }
  // Kept out of the table because it changes the head: "model" is replaced at the front of the
  // body, so head plus tail can't express it.
  auto replaced = encodeRequest(endpoint(openai), one, extra({{"model", "other"}}), false);
  EXPECT_EQ(replaced, R"({"model":"other","messages":[{"role":"user","content":"q"}]})");
}

// Appended extra fields sit at the end, so a body without them can be had by cutting instead of
// encoding the conversation again. Once an extra field has replaced a member, the old value is no
// longer in the text and a cut can't bring it back.
TEST(WireRequest, TheBodyWithoutTheExtraFieldsIsCutFromTheBodyWithThem) {
  struct Case {
    const char* name;
    bool stream;
    bj::object fields;
    bool cut;  // false: an extra field replaced a member, the body is encoded anew
  };
  // With no extra fields a cut position is still expected, and cutting there changes nothing. In
  // the last case one appended field doesn't help: replacing "model" alone rules out the cut.
  const Case cases[] = {
      {"one appended", false, {{"enable_thinking", false}}, true},
      {"two appended, stream", true,
       {{"enable_thinking", false}, {"thinking", {{"type", "disabled"}}}}, true},
      {"none", true, {}, true},
      {"one replaces the last member", true, {{"stream_options", nullptr}}, false},
      {"one replaces a member, one appended", false, {{"model", "x"}, {"top_k", 1}}, false},
  };
  const auto openai = endpoint(Family::openai_compatible);
  for (const auto& c : cases) {
    // Adds the case's name to each failure in this round, so the checks below don't have to.
    SCOPED_TRACE(c.name);
    const CallOptions options{.extraFields = c.fields};
    auto body = encodeRequestBody(openai, kConversation, options, c.stream);
    // Has to come before the cut, which changes body.text itself.
    EXPECT_EQ(body.text, encodeRequest(openai, kConversation, options, c.stream));
    ASSERT_EQ(body.extrasAt.has_value(), c.cut);
    if (!c.cut) continue;
    body.leaveOutExtraFields();
    EXPECT_EQ(body.text, encodeRequest(openai, kConversation, {}, c.stream));
  }
}

// Reasoning may arrive as "reasoning_content" or as "reasoning". A null content and a choice
// without a message both count as success with empty text, but an empty choices array is an error,
// as is a body that carries an error object.
TEST(WireReply, TakesTheFirstChoice) {
  struct Case {
    const char* body;
    const char* content;
    const char* reasoning;
    const char* error;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"A","reasoning_content":"R"}},{"message":{"content":"B"}}]})",
       "A", "R", nullptr},
      {R"({"choices":[{"message":{"content":"A","reasoning":"R2"}}]})", "A", "R2", nullptr},
      {R"({"choices":[{"message":{"content":null,"reasoning_content":"only"}}]})", "", "only",
       nullptr},
      {R"({"choices":[{"finish_reason":"stop"}]})", "", "", nullptr},
      {R"({"choices":[]})", "", "", "提供商的回复中没有 choices"},
      {R"({"error":{"message":"quota used up"}})", "", "", "quota used up"},
      {"not json", "", "", nullptr},
  };
  for (const auto& c : cases) {
    auto reply = decodeReply(c.body);
    // This row has no error text, so it would pass for a success further down. It is picked out by
    // its body first, and just the failure is checked, not the wording. The string_view makes this
    // a comparison of characters, not of pointers.
    if (std::string_view(c.body) == "not json") {
      EXPECT_FALSE(reply);
      continue;
    }
    if (c.error) {
      ASSERT_FALSE(reply) << c.body;
      EXPECT_EQ(reply.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(reply) << c.body;
    EXPECT_EQ(reply->content, c.content) << c.body;
    EXPECT_EQ(reply->reasoning, c.reasoning) << c.body;
  }
}

// A chunk with a delta is a fragment even when both its texts are empty, as in the opening chunk
// that just names the role. A chunk with no choice to read, such as the final usage report, is
// nothing, and "[DONE]" is recognised although it isn't JSON.
TEST(WireStream, TurnsEachEventIntoAFragmentNothingTheEndOrAnError) {
  using Kind = StreamEvent::Kind;
  struct Case {
    http::sse::Event event;
    Kind kind;
    const char* reasoning;
    const char* content;
    const char* error;
  };
  // Errors are expected in three forms: an object under "error", a plain string under "error", and
  // an event named "error" whose message lies at the top level. The kind in those rows is filler,
  // because the loop moves on after comparing the message.
  const Case cases[] = {
      {{"", R"({"choices":[{"delta":{"content":"Hi"}}]})", ""}, Kind::fragment, "", "Hi", nullptr},
      {{"", R"({"choices":[{"delta":{"reasoning_content":"th","content":null}}]})", ""},
       Kind::fragment, "th", "", nullptr},
      {{"", R"({"choices":[{"delta":{"role":"assistant","content":""}}]})", ""}, Kind::fragment,
       "", "", nullptr},
      {{"", R"({"choices":[],"usage":{"total_tokens":3}})", ""}, Kind::nothing, "", "", nullptr},
      {{"", R"({"id":"x"})", ""}, Kind::nothing, "", "", nullptr},
      {{"", "[DONE]", ""}, Kind::done, "", "", nullptr},
      {{"", R"({"error":{"message":"overloaded","code":"500"}})", ""}, Kind::nothing, "", "",
       "提供商流式回复出错：overloaded"},
      {{"error", R"({"message":"bad"})", ""}, Kind::nothing, "", "", "提供商流式回复出错：bad"},
      {{"", R"({"error":"plain text"})", ""}, Kind::nothing, "", "",
       "提供商流式回复出错：plain text"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeEvent(c.event);
    if (c.error) {
      ASSERT_FALSE(decoded) << c.event.data;
      EXPECT_EQ(decoded.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(decoded) << c.event.data;
    EXPECT_EQ(decoded->kind, c.kind) << c.event.data;
    EXPECT_EQ(decoded->fragment.reasoning, c.reasoning) << c.event.data;
    EXPECT_EQ(decoded->fragment.content, c.content) << c.event.data;
  }
  // Broken JSON must fail the event and not pass as nothing. It stands apart from the table since
  // the wording of the error is left open.
  EXPECT_FALSE(decodeEvent({"", "{broken", ""}));
}

// Content as an array of parts, in a reply's message and in a stream chunk's delta alike.
TEST(WireContent, JoinsTheTextPartsOfAnArrayInOrder) {
  struct Case {
    const char* name;
    const char* content;  // the JSON of the content member
    const char* joined;
  };
  // A part counts only if it is an object whose type is "text" and whose text is a string.
  // Anything else is skipped without failing the reply, even a refusal that has a text of its own.
  // Parts are joined with nothing between them: "Hel" and "lo\n" give "Hello\n".
  const Case cases[] = {
      {"text parts", R"([{"type":"text","text":"Hel"},{"type":"text","text":"lo\n"}])", "Hello\n"},
      {"other types skipped",
       R"([{"type":"image_url","image_url":{"url":"u"}},{"type":"text","text":"看"},)"
       R"({"type":"refusal","refusal":"no","text":"hidden"},{"type":"text","text":"图"}])",
       "看图"},
      {"empty array", "[]", ""},
      {"parts without text",
       R"([{"type":"text"},{"type":"text","text":null},{"type":"text","text":["a"]},)"
       R"({"text":"untyped"},{"type":1,"text":"odd type"},"bare",1,null,[],)"
       R"({"type":"text","text":"x"}])",
       "x"},
      {"a string as before", R"("plain")", "plain"},
      {"a lone part object is not an array", R"({"type":"text","text":"t"})", ""},
  };
  for (const auto& c : cases) {
    const std::string content = c.content;
    // The content is pasted in as raw JSON, and a reasoning field is placed beside it to show that
    // odd content doesn't disturb its neighbour.
    auto reply = decodeReply(R"({"choices":[{"message":{"content":)" + content +
                             R"(,"reasoning_content":"R"}}]})");
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->content, c.joined) << c.name;
    EXPECT_EQ(reply->reasoning, "R") << c.name;

    auto event = decodeEvent(
        {"", R"({"choices":[{"delta":{"reasoning_content":"r","content":)" + content + "}}]}", ""});
    ASSERT_TRUE(event) << c.name;
    // Holds for the empty results too: "[]" still gives a fragment, one with no text.
    EXPECT_EQ(event->kind, StreamEvent::Kind::fragment) << c.name;
    EXPECT_EQ(event->fragment.content, c.joined) << c.name;
    EXPECT_EQ(event->fragment.reasoning, "r") << c.name;
  }
}

// The same array would be joined to "r" if it were content. As reasoning it is passed over without
// an error. The reply uses the name "reasoning_content" and the event "reasoning", so both
// spellings are covered.
TEST(WireContent, ReasoningIsReadOnlyAsAString) {
  constexpr std::string_view parts = R"([{"type":"text","text":"r"}])";
  auto reply = decodeReply(R"({"choices":[{"message":{"content":"c","reasoning_content":)" +
                           std::string(parts) + "}}]}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->reasoning, "");
  auto event = decodeEvent(
      {"", R"({"choices":[{"delta":{"reasoning":)" + std::string(parts) + "}}]}", ""});
  ASSERT_TRUE(event);
  EXPECT_EQ(event->fragment.reasoning, "");
}

TEST(WireError, NamesTheStatusAndCarriesTheProvidersMessage) {
  // If "error" is a string and "message" says something else, both are shown, joined by a colon;
  // if they are equal, as with "boom", the text appears once. An error object without a message is
  // shown as its JSON. A body that isn't JSON is shown as text without its final newline, and an
  // empty body leaves the status alone, with no colon after it.
  const std::tuple<int, const char*, const char*> cases[] = {
      {401, R"({"error":{"message":"Incorrect API key","type":"auth"}})",
       "提供商返回 HTTP 401：Incorrect API key"},
      {400, R"({"error":"bad model"})", "提供商返回 HTTP 400：bad model"},
      {404, R"({"error":"Not Found","message":"Cannot POST /v1//chat/completions"})",
       "提供商返回 HTTP 404：Not Found: Cannot POST /v1//chat/completions"},
      {500, R"({"error":"boom","message":"boom"})", "提供商返回 HTTP 500：boom"},
      {429, R"({"message":"slow down"})", "提供商返回 HTTP 429：slow down"},
      {404, R"({"error":{"code":"x"}})", R"(提供商返回 HTTP 404：{"code":"x"})"},
      {502, "<html>Bad Gateway</html>\n", "提供商返回 HTTP 502：<html>Bad Gateway</html>"},
      {503, "", "提供商返回 HTTP 503"},
  };
  for (const auto& [status, body, message] : cases) {
    EXPECT_EQ(httpError(status, body).message(), message) << body;
  }
}

}  // namespace
}  // namespace brisel::llm::wire
