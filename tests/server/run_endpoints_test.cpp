// The two run endpoints through the real API server against the fake provider: request errors,
// text and image modes, the thinking fields per provider kind, the exact messages on the wire,
// the replies and event streams, the application log lines, and a client that goes away.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/json.hpp"
#include "support/api_server.hpp"
#include "support/loopback.hpp"

namespace brisel::server {
namespace {

namespace bj = boost::json;
using testing::ApiServerTest;
using testing::kChatPath;
using testing::RawConnection;
using testing::Reply;
using LogLine = testing::AppLogEntry;

// Closes a successful stream. The failing streams below are expected to end without it.
constexpr std::string_view kDone = "data: [DONE]\n\n";

// The key order matters because stream bodies are compared as text: "type" before "text" here, the
// other way round in errorEvent().
std::string event(std::string_view type, std::string_view text) {
  return "data: " + jsonEncode(bj::object{{"type", type}, {"text", text}}) + "\n\n";
}
std::string errorEvent(std::string_view text) {
  return "data: " + jsonEncode(bj::object{{"text", text}, {"type", "error"}}) + "\n\n";
}
// The body of a failed one-shot call, which is plain JSON rather than an event.
std::string errorBody(std::string_view text) { return jsonEncode(bj::object{{"error", text}}); }

// Renders a built-in template to get the expected prompt. A failure is recorded against the test
// and yields an empty string, so the caller goes on and its own comparison fails as well.
std::string render(const std::string& name, const prompts::Values& values) {
  auto text = fake::builtInTemplates().Render(name, values);
  EXPECT_TRUE(text) << name << ": " << text.error().message();
  return text.value_or("");
}

// Answers a chat request with one reply, or with the chunks when it asks for a stream.
fake::FakeProvider::Responder chat(std::string reply, std::vector<fake::Chunk> chunks) {
  // Captures by value, because the responder is called long after the arguments of chat() are
  // gone.
  return [reply, chunks](const fake::RecordedRequest& request) {
    // A body that is not an object, or has no "stream" field, leaves this pointer null and gets
    // the one-shot reply.
    const auto* streamed = request.json.is_object() ? request.json.as_object().if_contains("stream")
                                                    : nullptr;
    // as_bool() throws on any other kind of value, so the kind is checked first.
    if (streamed && streamed->is_bool() && streamed->as_bool()) return fake::stream(chunks);
    return fake::reply(reply);
  };
}

enum class Endpoint { run, stream };
// target(Endpoint::stream, "topic_answer") gives /api/llm/run/topic_answer/stream. The item is
// inserted as it is, which lets the tests send unknown ones.
std::string target(Endpoint endpoint, std::string_view item) {
  return "/api/llm/run/" + std::string(item) + (endpoint == Endpoint::stream ? "/stream" : "");
}
// Labels for the failure traces only; the paths come from target().
const char* name(Endpoint endpoint) { return endpoint == Endpoint::run ? "run" : "run-stream"; }

// A JSON POST as a raw connection sends it.
std::string rawPost(std::string_view path, const bj::object& body) {
  // Encoded once, so that the announced length and the body agree. size() counts bytes, which is
  // what Content-Length needs when the text is not ASCII.
  const auto json = jsonEncode(body);
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(json.size()) + "\r\n\r\n" + json;
}

class RunEndpoints : public ApiServerTest {
 protected:
  // Starts the server with the default provider settings. Tests that need others call start()
  // again with their own.
  void SetUp() override { start(); }

  using ApiServerTest::post;
  // This overload would hide the inherited post(path, body), which the using-declaration above
  // brings back into scope and which the call below resolves to.
  Reply post(Endpoint endpoint, std::string_view item, const bj::object& body) {
    return post(target(endpoint, item), jsonEncode(body));
  }
};

TEST_F(RunEndpoints, RequestErrorsAnswer500OrOneErrorEvent) {
  struct Case {
    std::string item;
    std::string body;
    std::string message;
  };
  // The rows also fix the order of the checks. The item is judged first, so "{}" under an unknown
  // item reports the item. Next comes the need for a topic or an image, and the discipline is
  // last. An image field that is null does not count as given, but an empty string does: the row
  // with "image_data":"" gets as far as the discipline error. Names match exactly, so "Shuxue" and
  // "Topic_Answer" are refused.
  const std::vector<Case> cases = {
      {"topic_solve", R"({"discipline":"shuxue","topic":"x"})", "不支持的操作类型: topic_solve"},
      {"topic_solve", "{}", "不支持的操作类型: topic_solve"},
      {"Topic_Answer", R"({"discipline":"shuxue","topic":"x"})", "不支持的操作类型: Topic_Answer"},
      {"topic_answer", R"({"discipline":"shuxue"})", "题干和图片至少提供一个"},
      {"topic_answer", R"({"DISCIPLINE":"shuxue","image_url":null,"image_data":null})",
       "题干和图片至少提供一个"},
      {"topic_answer", R"({"topic":"1+1"})", "不支持的学科: "},
      {"topic_format", R"({"topic":"1+1","discipline":"数学"})", "不支持的学科: 数学"},
      {"topic_analysis", R"({"discipline":"Shuxue","image_data":""})", "不支持的学科: Shuxue"},
      {"topic_complete", R"({"discipline":"<b>&","topic":"x"})", "不支持的学科: <b>&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item + " " + c.body);
    auto run = post(target(Endpoint::run, c.item), c.body);
    EXPECT_EQ(run.status, 500);
    EXPECT_EQ(run.body, errorBody(c.message));
    EXPECT_FALSE(run.header("X-LLM-Success"));

    auto stream = post(target(Endpoint::stream, c.item), c.body);
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.header("Content-Type"), "text/event-stream");
    // The stream route sends this header even when its only event is an error, so it says nothing
    // about the outcome there. The one-shot route leaves it out on failure.
    EXPECT_EQ(stream.header("X-LLM-Success"), "true");
    EXPECT_EQ(stream.body, errorEvent(c.message));
  }
  // Every row is rejected before the provider is contacted, and before the application log gets
  // its opening line.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(appLog.take(), std::vector<LogLine>{});
}

TEST_F(RunEndpoints, PresentButEmptyImageDataMeansTextModeAndNoDownload) {
  fake.on(std::string(kChatPath), chat("答", {{.content = "答"}}));
  fake.on("/img.png", fake::image("abc", "image/png"));
  // An empty image_data field that is present wins over image_url: it satisfies the check for an
  // image and then selects text mode, so the URL is not even fetched. The topic is empty too, to
  // show that the field alone is enough.
  const bj::object body{{"discipline", "shuxue"}, {"topic", ""}, {"image_data", ""},
                        {"image_url", fake.url() + "/img.png"}};

  auto run = post(Endpoint::run, "topic_answer", body);
  EXPECT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.body, R"({"topic":"答"})");
  auto stream = post(Endpoint::stream, "topic_answer", body);
  EXPECT_EQ(stream.body, event("content", "答") + std::string(kDone));

  const auto chats = bodies(kChatPath);
  ASSERT_EQ(chats.size(), 2u);
  for (const auto& chat : chats) {
    const auto& user = chat.at("messages").at(1);
    EXPECT_EQ(user.at("role"), "user");
    // Text mode sends the user content as a bare string, whereas image mode sends an array of
    // parts.
    EXPECT_TRUE(user.at("content").is_string()) << bj::serialize(user);
  }
  EXPECT_EQ(requestsTo("/img.png"), 0u);
  const auto lines = appLog.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{"debug", "[解题] 使用文本模式"}),
            lines.end());
}

TEST_F(RunEndpoints, ImagesReachTheModelInlineAfterTheTextWithHighDetail) {
  fake.on(std::string(kChatPath), chat("答", {{.content = "答"}}));
  fake.on("/pic", fake::image("ABC", "image/webp"));
  fake.on("/moved", fake::redirect(302, "/pic"));
  struct Case {
    Endpoint endpoint;
    std::string field;
    std::string value;
    std::string url;  // what the model receives
  };
  // A base64 data URL passes through unchanged. One without the base64 marker is rebuilt as PNG
  // from what follows the comma, so its gif type is lost. Bare base64 given as image_url gets the
  // PNG prefix. A web address is downloaded, through a redirect if need be, and takes its type
  // from the answer: "ABC" served as image/webp becomes data:image/webp;base64,QUJD.
  const std::vector<Case> cases = {
      {Endpoint::run, "image_data", "data:image/jpeg;base64,QUJD", "data:image/jpeg;base64,QUJD"},
      {Endpoint::run, "image_data", "data:image/gif,R0lG", "data:image/png;base64,R0lG"},
      {Endpoint::run, "image_url", "QUJD", "data:image/png;base64,QUJD"},
      {Endpoint::run, "image_url", fake.url() + "/moved", "data:image/webp;base64,QUJD"},
      {Endpoint::stream, "image_url", fake.url() + "/pic", "data:image/webp;base64,QUJD"},
      {Endpoint::stream, "image_data", "data:image/jpeg;base64,QUJD",
       "data:image/jpeg;base64,QUJD"},
  };
  // The request names only the discipline and the topic. The primary school level and the site
  // "bd" are the values the server is expected to fill in, and the remaining fields stay empty.
  prompts::Values values = {{"school_level", "小学"}, {"site", "bd"},    {"topic_type", ""},
                            {"topic", "看图"},        {"answer", ""},      {"analysis", ""},
                            {"item", "topic_answer"}, {"discipline", "shuxue"}};
  // The example is rendered first and stored as a value, because the user prompt rendered next is
  // given it as exp_con.
  values["exp_con"] = render("math/example_qa.txt", values);
  const auto userPrompt = render("math/topic_answer_user.txt", values);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(name(c.endpoint)) + " " + c.field + " " + c.value);
    auto reply = post(c.endpoint, "topic_answer",
                      {{"discipline", "shuxue"}, {"topic", "看图"}, {c.field, c.value}});
    EXPECT_EQ(reply.status, 200);
    const auto chats = bodies(kChatPath);
    // The fake keeps all chat requests of the test, so case i must bring the total to i + 1. That
    // also shows that each call asks the model once.
    ASSERT_EQ(chats.size(), i + 1);
    const bj::array expected = {
        bj::object{{"type", "text"}, {"text", userPrompt}},
        bj::object{{"type", "image_url"},
                   {"image_url", bj::object{{"url", c.url}, {"detail", "high"}}}}};
    EXPECT_EQ(chats.back().at("messages").at(1).at("content"), expected);
  }
  const auto lines = appLog.take();
  // The table has four one-shot rows. The two stream rows add no such line, since that route does
  // not log its mode.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), LogLine{"debug", "[解题] 使用图片模式"}), 4);
}

TEST_F(RunEndpoints, AnImageThatCannotBeHadFailsBeforeTheModelIsAsked) {
  fake.on("/gone.png", fake::image("", "text/html", 404));
  struct Case {
    std::string field;
    std::string value;
    std::string cause;
  };
  // One picture fails on the way, the other before any download: its data URL has no comma and
  // therefore no data part.
  const std::vector<Case> cases = {
      {"image_url", fake.url() + "/gone.png", "下载图片失败: HTTP 404"},
      {"image_data", "data:image/png;base64", "invalid image data format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const bj::object body{{"discipline", "shuxue"}, {"topic", "x"}, {c.field, c.value}};
    auto run = post(Endpoint::run, "topic_answer", body);
    EXPECT_EQ(run.status, 500);
    EXPECT_EQ(run.body, errorBody("AI 调用失败: 图片处理失败: " + c.cause));
    // take() is read after each call, so each list belongs to one endpoint. The one-shot route
    // logs its start, the mode and the failure.
    EXPECT_EQ(appLog.take(), (std::vector<LogLine>{
                              {"info", "[解题] 学科=shuxue 类型=topic_answer 模型=fake-model"},
                              {"debug", "[解题] 使用图片模式"},
                              {"error", "[解题] AI 调用失败: 图片处理失败: " + c.cause}}));

    auto stream = post(Endpoint::stream, "topic_answer", body);
    // The stream route reports the cause without the "AI 调用失败: " prefix that the one-shot route
    // puts before it, and its log holds the opening line alone.
    EXPECT_EQ(stream.body, errorEvent("图片处理失败: " + c.cause));
    EXPECT_EQ(appLog.take(), (std::vector<LogLine>{
                              {"info", "[解题流] 学科=shuxue 类型=topic_answer 模型=fake-model"}}));
  }
  EXPECT_TRUE(bodies(kChatPath).empty());
}

TEST_F(RunEndpoints, ThinkingFieldsFollowTheProviderKind) {
  struct Case {
    std::string type;
    std::string mode;
    // An empty optional demands that the field be absent, which is different from being sent as
    // false or null.
    std::optional<bj::value> thinking;        // the "thinking" field, when sent
    std::optional<bj::value> enableThinking;  // the "enable_thinking" field, when sent
  };
  // A braced list of key and value pairs becomes an object in Boost.JSON, so this is
  // {"type":"enabled"} and not an array.
  const bj::value on = {{"type", "enabled"}};
  const bj::value off = {{"type", "disabled"}};
  // ark, kimi and zhipu take an object under "thinking"; qwen, ollama and openai take a boolean
  // under "enable_thinking". The custom kind sends the boolean only to switch thinking off and
  // sends neither field when it is enabled. The empty mode in the zhipu row counts as disabled.
  const std::vector<Case> cases = {
      {"ark", "enabled", on, std::nullopt},       {"ark", "disabled", off, std::nullopt},
      {"kimi", "enabled", on, std::nullopt},      {"zhipu", "", off, std::nullopt},
      {"qwen", "enabled", std::nullopt, true},    {"ollama", "disabled", std::nullopt, false},
      {"openai", "enabled", std::nullopt, true},  {"custom", "enabled", std::nullopt, std::nullopt},
      {"custom", "disabled", std::nullopt, false},
  };
  fake.on(std::string(kChatPath), chat("答", {{.content = "答"}}));
  // Counts across the whole test: start() is called again for each row, but the fake provider and
  // its record of requests stay the same.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    start({.type = c.type, .thinkingMode = c.mode});
    for (auto endpoint : {Endpoint::run, Endpoint::stream}) {
      SCOPED_TRACE(c.type + "/" + c.mode + " " + name(endpoint));
      auto reply = post(endpoint, "topic_answer", {{"discipline", "shuxue"}, {"topic", "x"}});
      EXPECT_EQ(reply.status, 200);
      const auto chats = bodies(kChatPath);
      ASSERT_EQ(chats.size(), ++seen);
      const auto& sent = chats.back().as_object();
      EXPECT_EQ(sent.at("model"), "fake-model");
      const auto* thinking = sent.if_contains("thinking");
      const auto* enable = sent.if_contains("enable_thinking");
      // The pointer is turned into an optional so that one comparison covers both the presence of
      // the field and its value.
      EXPECT_EQ(thinking ? std::optional<bj::value>(*thinking) : std::nullopt, c.thinking);
      EXPECT_EQ(enable ? std::optional<bj::value>(*enable) : std::nullopt, c.enableThinking);
    }
  }
}

TEST_F(RunEndpoints, MessagesAreTheTemplatesRenderingUnderAFreshStamp) {
  struct Case {
    Endpoint endpoint;
    std::string item;
    bj::object body;
    std::string dir;
    std::string example;
    // The values after the server's clean-up, not the ones sent, so a row shows defaults and
    // normalised text next to the request that led to them.
    prompts::Values values;  // besides item, discipline and exp_con
  };
  // Lines holding nothing but whitespace are dropped and indentation stays: "  第一行", an empty
  // line, a line with an ideographic space and "  第二行" come out as two indented lines. The topic
  // type picks the example file: 计算题 the calculation, 单选 the single choice, 史料分析 the analysis, and
  // no type the question and answer one. The site "bc-no-cot" is passed on as it is.
  const std::vector<Case> cases = {
      {Endpoint::run, "topic_answer",
       {{"discipline", "shuxue"}, {"topic", "1+1=?"}, {"topic_type", "计算题"}, {"site", "bc"},
        {"analysis", "先算\n\n再答"}, {"school_level", "初中"}},
       "math", "example_calculation",
       {{"school_level", "初中"}, {"site", "bc"}, {"topic_type", "计算题"}, {"topic", "1+1=?"},
        {"answer", ""}, {"analysis", "先算\n再答"}}},
      {Endpoint::stream, "topic_analysis",
       {{"discipline", "wuli"}, {"topic", "  第一行\n\n\u3000\r\n  第二行"}, {"answer", "答：1"}},
       "physics", "example_qa",
       {{"school_level", "小学"}, {"site", "bd"}, {"topic_type", ""},
        {"topic", "  第一行\n  第二行"}, {"answer", "答：1"}, {"analysis", ""}}},
      {Endpoint::run, "topic_format",
       {{"discipline", "yingyu"}, {"topic", "Choose."}, {"topic_type", "单选"},
        {"site", "bc-no-cot"}, {"school_level", "高中"}},
       "english", "example_single_choice",
       {{"school_level", "高中"}, {"site", "bc-no-cot"}, {"topic_type", "单选"},
        {"topic", "Choose."}, {"answer", ""}, {"analysis", ""}}},
      {Endpoint::stream, "topic_complete",
       {{"discipline", "lishi"}, {"topic", "题"}, {"topic_type", "史料分析"}},
       "history", "example_analysis",
       {{"school_level", "小学"}, {"site", "bd"}, {"topic_type", "史料分析"}, {"topic", "题"},
        {"answer", ""}, {"analysis", ""}}},
  };
  fake.on(std::string(kChatPath), chat("答", {{.content = "答"}}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.dir + " " + c.item);
    auto values = c.values;
    // These two have to be in place before the example is rendered, since it receives the same set
    // of values.
    values["item"] = c.item;
    values["discipline"] = std::string(c.body.at("discipline").as_string());
    values["exp_con"] = render(c.dir + "/" + c.example + ".txt", values);

    EXPECT_EQ(post(c.endpoint, c.item, c.body).status, 200);
    const auto chats = bodies(kChatPath);
    ASSERT_EQ(chats.size(), i + 1);
    const auto& messages = chats.back().at("messages").as_array();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].at("role"), "system");
    // The system message carries a stamp besides the template's text. It is split off so that the
    // rest can be compared exactly, and the ASSERT below protects the access to the result.
    const auto system = testing::splitStamp(std::string(messages[0].at("content").as_string()));
    ASSERT_TRUE(system);
    EXPECT_EQ(system->text, render(c.dir + "/" + c.item + "_system.txt", values));
    EXPECT_EQ(messages[1].at("role"), "user");
    // Parentheses make this a string value. Comparing it with the content also proves that no
    // array of parts was sent.
    const bj::value user(render(c.dir + "/" + c.item + "_user.txt", values));
    EXPECT_EQ(messages[1].at("content"), user);
  }
}

TEST_F(RunEndpoints, OneShotReplyIsTheTrimmedContentAlone) {
  struct Case {
    std::string content;
    std::string body;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"  答：5  \n", R"({"topic":"答：5"})", 7},
      {"\u3000<b>\u00a0\r\n", R"({"topic":"\u003cb\u003e"})", 3},
      {"\n \n", R"({"topic":""})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The second argument is the model's reasoning. The exact body comparison below proves that it
    // stays out of the reply.
    fake.on(std::string(kChatPath), fake::reply(c.content, "推理不外传"));
    auto reply = post(Endpoint::run, "topic_answer", {{"discipline", "shuxue"}, {"topic", "x"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("X-LLM-Success"), "true");
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(appLog.take(), (std::vector<LogLine>{
                              {"info", "[解题] 学科=shuxue 类型=topic_answer 模型=fake-model"},
                              {"debug", "[解题] 使用文本模式"},
                              {"info", "[解题] 完成, 输出长度=" + std::to_string(c.length)}}));
  }
}

TEST_F(RunEndpoints, StreamsRelayFragmentsExactlyReasoningFirst) {
  struct Case {
    std::string title;
    std::vector<fake::Chunk> chunks;
    std::string body;
    // Counts fragments with content only. The "mixed" case sends five events, of which three are
    // content, and the log reports 3 chunks.
    int contentFragments;
  };
  // A chunk holding both kinds becomes two events, the reasoning before the content. Spaces and
  // line ends inside fragments are kept, even a fragment of two spaces, because the client joins
  // them; the one-shot reply is trimmed instead. A stream of reasoning alone still counts as
  // complete.
  const std::vector<Case> cases = {
      {"mixed",
       {{.reasoning = "想一想"}, {.reasoning = " 再想\n", .content = " 答案\n"},
        {.content = "a<b"}, {.content = "  "}},
       event("reasoning", "想一想") + event("reasoning", " 再想\n") + event("content", " 答案\n") +
           event("content", "a<b") + event("content", "  "),
       3},
      {"reasoning only",
       {{.reasoning = "只想"}, {.reasoning = "不说"}},
       event("reasoning", "只想") + event("reasoning", "不说"),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fake.on(std::string(kChatPath), fake::stream(c.chunks));
    auto reply = post(Endpoint::stream, "topic_format", {{"discipline", "huaxue"}, {"topic", "x"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body + std::string(kDone));
    EXPECT_EQ(appLog.take(),
              (std::vector<LogLine>{
                  {"info", "[解题流] 学科=huaxue 类型=topic_format 模型=fake-model"},
                  {"debug", "[解题流] 开始接收流式响应"},
                  {"info", "[解题流] 完成, 接收 " + std::to_string(c.contentFragments) + " 个 chunks"}}));
  }
  EXPECT_EQ(bodies(kChatPath).back().at("stream"), true);
}

TEST_F(RunEndpoints, AStreamThatBreaksEndsWithOneErrorEventAfterItsFragments) {
  // Content comes before reasoning here, so the expected events also show that separate chunks
  // keep the order in which they arrived.
  const std::vector<fake::Chunk> chunks = {{.content = "半"}, {.reasoning = "r"}};
  // One stream simply breaks off and the other carries an error message from the provider. Both
  // must look alike to the client.
  for (const auto& answer : {fake::streamBreak(chunks), fake::streamError(chunks, "overloaded")}) {
    fake.on(std::string(kChatPath), answer);
    auto reply = post(Endpoint::stream, "topic_answer", {{"discipline", "shuxue"}, {"topic", "x"}});
    EXPECT_EQ(reply.status, 200);
    const auto sent = event("content", "半") + event("reasoning", "r");
    ASSERT_TRUE(reply.body.starts_with(sent)) << reply.body;
    const auto last = reply.body.substr(sent.size());
    ASSERT_TRUE(last.starts_with("data: {\"text\":\"流式接收失败: ")) << last;
    // substr(6) cuts off "data: ", leaving the JSON. The wording of the cause differs between the
    // two failures, so it is read from the event instead of being fixed here.
    const auto text = std::string(jsonParse(last.substr(6))->at("text").as_string());
    // Rebuilding the event from its own text and comparing it with the whole remainder proves that
    // nothing follows it, neither a second error nor [DONE].
    EXPECT_EQ(last, errorEvent(text));
    const auto lines = appLog.take();
    ASSERT_FALSE(lines.empty());
    // The log uses a shorter prefix than the client's message. Cutting after the first ": " leaves
    // the bare cause, which must be the same in both.
    EXPECT_EQ(lines.back(),
              (LogLine{"error", "[解题流] 接收失败: " + text.substr(text.find(": ") + 2)}));
  }
}

TEST_F(RunEndpoints, ModelFailuresAreWrappedPerEndpoint) {
  fake.on(std::string(kChatPath), fake::httpError(503, "busy now"));
  const bj::object body{{"discipline", "shuxue"}, {"topic", "x"}};

  auto run = post(Endpoint::run, "topic_answer", body);
  EXPECT_EQ(run.status, 500);
  // Only the wrapper and the provider's own message are pinned; what lies between them may change
  // without failing this test.
  const auto runError = std::string(jsonParse(run.body)->at("error").as_string());
  ASSERT_TRUE(runError.starts_with("AI 调用失败: ")) << runError;
  EXPECT_NE(runError.find("busy now"), std::string::npos);
  // The log repeats the client's text in full behind the endpoint's tag.
  EXPECT_EQ(appLog.take().back(), (LogLine{"error", "[解题] " + runError}));

  auto stream = post(Endpoint::stream, "topic_answer", body);
  // The body is a single event, so removing "data: " leaves JSON that can be parsed. The
  // comparison after it confirms that there is nothing else in the body.
  const auto streamError = std::string(jsonParse(stream.body.substr(6))->at("text").as_string());
  EXPECT_EQ(stream.body, errorEvent(streamError));
  ASSERT_TRUE(streamError.starts_with("AI 流式调用失败: ")) << streamError;
  EXPECT_NE(streamError.find("busy now"), std::string::npos);
  EXPECT_EQ(appLog.take().back(), (LogLine{"error", "[解题流] " + streamError}));
}

// A provider that echoes the request puts the key into its error; neither the client (a JSON
// reply, a stream's error event) nor the page's log sees it.
TEST_F(RunEndpoints, AProvidersKeyEchoedInItsErrorReachesNobody) {
  const std::string key = "sk-echoed-0123456789";
  // The server has to be started with this key, since it is the configured key that gets masked in
  // what the provider sends back.
  start({.apiKey = key});
  const bj::object body{{"discipline", "shuxue"}, {"topic", "x"}};
  // Covers the three ways a provider's text can come back: a refused one-shot call, a refused
  // stream, and an error inside a stream that has already delivered content.
  const std::pair<Endpoint, fake::Answer> cases[] = {
      {Endpoint::run, fake::httpError(401, "Incorrect API key provided: " + key)},
      {Endpoint::stream, fake::httpError(401, "Incorrect API key provided: " + key)},
      {Endpoint::stream, fake::streamError({{.content = "a"}}, "upstream saw Bearer " + key)},
  };
  for (const auto& [endpoint, answer] : cases) {
    SCOPED_TRACE(name(endpoint));
    fake.on(std::string(kChatPath), answer);
    auto reply = post(endpoint, "topic_answer", body);
    EXPECT_EQ(reply.body.find(key), std::string::npos) << reply.body;
    // The mask must be there as well. Without this check, an error dropped altogether would pass
    // for a hidden key.
    EXPECT_NE(reply.body.find("***"), std::string::npos) << reply.body;
    const auto lines = appLog.take();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line.message.find(key), std::string::npos);
    EXPECT_NE(lines.back().message.find("***"), std::string::npos);
  }
}

TEST_F(RunEndpoints, AClientThatGoesAwayEndsTheModelCall) {
  const bj::object body{{"discipline", "shuxue"}, {"topic", "x"}};

  // The fake sends one chunk and then holds the stream open, so the call would not end by itself
  // while the client is there.
  fake.on(std::string(kChatPath), fake::streamStall({{.content = "a"}}));
  {
    RawConnection client(port);
    ASSERT_TRUE(client.send(rawPost(target(Endpoint::stream, "topic_answer"), body)));
    const auto first = event("content", "a");
    // Waiting for the first event makes sure the stream is running before the connection is
    // dropped at the end of this block.
    EXPECT_NE(client.readUntil(first).find(first), std::string::npos);
  }
  // The server must close its own connection to the provider once its client is gone.
  EXPECT_TRUE(fake.waitForClosedConnections(1));

  fake.on(std::string(kChatPath), fake::stall());
  {
    RawConnection client(port);
    ASSERT_TRUE(client.send(rawPost(target(Endpoint::run, "topic_answer"), body)));
    // Nothing reaches the client in a one-shot call that stalls, so the provider's side tells when
    // the model has been asked. The count is 2 because the stream's request came first, and the
    // closed connections below add up in the same way.
    EXPECT_TRUE(fake.waitForRequests(2));
  }
  EXPECT_TRUE(fake.waitForClosedConnections(2));
}

TEST_F(RunEndpoints, AClientThatGoesAwayEndsItsImageDownload) {
  // The delay of an hour is far longer than the test, so a download that ends soon has ended
  // because the client left.
  fake.on("/slow.png", fake::slowImage("png!", "image/png", 2, std::chrono::hours(1)));
  const bj::object body{
      {"discipline", "shuxue"}, {"topic", "x"}, {"image_url", fake.url() + "/slow.png"}};
  for (auto endpoint : {Endpoint::run, Endpoint::stream}) {
    SCOPED_TRACE(name(endpoint));
    // Both totals keep growing over the two rounds, so each round waits for one more than it
    // started with.
    const auto requested = fake.requests().size();
    const auto closed = fake.connectionsClosed();
    {
      RawConnection client(port);
      ASSERT_TRUE(client.send(rawPost(target(endpoint, "topic_answer"), body)));
      // Leaving before the download has begun would prove nothing about ending it, hence the wait
      // inside the block.
      EXPECT_TRUE(fake.waitForRequests(requested + 1));
    }
    EXPECT_TRUE(fake.waitForClosedConnections(closed + 1));
  }
  // A download cut short must not lead on to a model call, on either endpoint.
  EXPECT_EQ(requestsTo(kChatPath), 0u);
}

}  // namespace
}  // namespace brisel::server
