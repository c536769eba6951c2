// POST /api/llm/content_review and /api/llm/topic_answer_pair against the fake provider, through
// the real server.

#include <map>

#include <fmt/format.h>

#include "core/json.hpp"
#include "llm/texts.hpp"
#include "service_endpoints.hpp"
#include "services/service_prompts.hpp"

namespace brisel::testing {
namespace {

// Builds the expected text from the same format the program uses, so the tests pin where the
// status and message end up, not the wording around them.
std::string providerError(int status, std::string_view message) {
  return fmt::format(llm::texts::kHTTPError, status, message);
}

// Replies are compared byte for byte, and a Boost.JSON object keeps its insertion order, so "type"
// has to come before "text" here.
std::string contentEvent(std::string_view text) {
  return "data: " + jsonEncode(boost::json::object{{"type", "content"}, {"text", text}}) + "\n\n";
}

// Error events put "text" first, the reverse of content events. Swapping the two keys would break
// the comparisons.
std::string errorEvent(std::string_view text) {
  return "data: " + jsonEncode(boost::json::object{{"text", text}, {"type", "error"}}) + "\n\n";
}

// Ends a stream that succeeded. A stream that fails ends with its error event and does not send
// this.
constexpr std::string_view kDone = "data: [DONE]\n\n";

// requiredField("ContentReviewRequest", "Text") gives an error naming 'ContentReviewRequest.Text'
// first and then 'Text' alone, which is why the field is passed to the format twice.
std::string requiredField(std::string_view record, std::string_view field) {
  return jsonEncode(boost::json::object{
      {"error", fmt::format("参数错误: Key: '{}.{}' Error:Field validation for '{}' failed on the "
                            "'required' tag",
                            record, field, field)}});
}

class ReviewEndpoint : public ServiceEndpoints {
 protected:
  // The two good images differ in both bytes and type, so the data URL the model receives tells
  // which one was fetched: "xyz" from /img/b becomes eHl6 under image/gif. /img/broken makes a
  // download fail with a status of 500.
  void SetUp() override {
    ServiceEndpoints::SetUp();
    fake.on("/img/a", fake::image("abc", "image/jpeg"));
    fake.on("/img/b", fake::image("xyz", "image/gif"));
    fake.on("/img/broken", fake::plain(500, "text/plain", "oops"));
  }
};

TEST_F(ReviewEndpoint, FirstPlaceholderImageOrTextAlone) {
  struct Case {
    std::string name;
    std::string text;
    std::string imageUrl;  // of the image part after the text; empty: a plain user message
    // How many new requests each path must get during this case. A count of 0 asserts that the
    // image was left alone, while an empty map checks no path at all.
    std::map<std::string, std::size_t> downloads;
    std::string warning;  // the WARN record, if any
  };
  const auto a = fakeUrl("/img/a");
  const auto b = fakeUrl("/img/b");
  const auto broken = fakeUrl("/img/broken");
  // Only the first placeholder is followed, so /img/a stays unfetched when it comes second. A
  // full-width colon, an upper-case scheme and a data URL do not count as placeholders, and the
  // text then goes out as a plain message without a warning. A failed download falls back to the
  // same plain message but leaves a WARN record. In every case the text itself is sent unchanged,
  // placeholder included.
  const std::vector<Case> cases = {
      {"no placeholder", "【学科】数学\n【题干】1+1=?", "", {}, ""},
      {"first of two", "【题干】看图\n[图片:  " + b + "] 和 [图片: " + a + "]",
       "data:image/gif;base64,eHl6", {{"/img/b", 1}, {"/img/a", 0}}, ""},
      {"full-width colon", "[图片：" + a + "]", "", {{"/img/a", 0}}, ""},
      {"upper-case scheme", "[图片: HTTP://127.0.0.1:" + std::to_string(fake.port()) + "/img/a]",
       "", {{"/img/a", 0}}, ""},
      {"data URL", "[图片: data:image/png;base64,QUJD]", "", {}, ""},
      {"failed download", "题干\n[图片: " + broken + "]", "", {{"/img/broken", 1}},
       "WARN 内容审核图片下载失败，降级为纯文本 url=" + broken +
           " error=\"下载图片失败: HTTP 500\""},
  };
  // The chunks mix reasoning and content, one of them holding both. Only the two content fragments
  // may reach the client on this route, so the expected events below leave the reasoning out.
  fake.on(std::string(kChatPath), fake::stream({{.reasoning = "先想想"},
                                                {.content = "1. 学科 ✅\n"},
                                                {.reasoning = "再想", .content = "2. 题干 <ok>"},
                                                {.reasoning = "收尾"}}));
  const std::string events = contentEvent("1. 学科 ✅\n") + contentEvent("2. 题干 <ok>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // The fake keeps its requests across the cases of this loop, so the downloads are judged by
    // the difference from this snapshot.
    const auto downloadsBefore = fake.requests();
    Reply reply = post("/api/llm/content_review", jsonEncode(boost::json::object{{"text", c.text}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply.header("X-LLM-Success"), "true");
    EXPECT_EQ(reply.body, events + std::string(kDone));

    const auto body = bodies(kChatPath).back();
    EXPECT_EQ(systemPrompt(body), services::kContentReviewPrompt);
    EXPECT_EQ(body.at("stream"), true);
    EXPECT_EQ(body.at("enable_thinking"), true);
    // Without an image the content is a bare string. With one it becomes an array of two parts,
    // the text first and the image after it.
    if (c.imageUrl.empty()) {
      EXPECT_EQ(userMessage(body), (boost::json::object{{"role", "user"}, {"content", c.text}}));
    } else {
      const boost::json::array parts = {
          boost::json::object{{"type", "text"}, {"text", c.text}},
          boost::json::object{
              {"type", "image_url"},
              {"image_url", boost::json::object{{"url", c.imageUrl}, {"detail", "high"}}}}};
      EXPECT_EQ(userMessage(body), (boost::json::object{{"role", "user"}, {"content", parts}}));
    }
    for (const auto& [path, count] : c.downloads) {
      std::size_t before = 0;
      // The comparison yields 0 or 1, so this counts the earlier requests for the path.
      for (const auto& request : downloadsBefore) before += request.path == path;
      EXPECT_EQ(requestsTo(path) - before, count) << path;
    }
    const auto warnings = log.matching("WARN");
    // With no warning expected the list must be empty, so an unexpected WARN record fails the case
    // too.
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.warning});
    EXPECT_EQ(log.matching("INFO 内容审核完成"), std::vector<std::string>{"INFO 内容审核完成"});
  }
  // This route hands the image straight to the chat model and does not go through the OCR model.
  EXPECT_EQ(requestsTo(kOcrPath), 0u);
}

TEST_F(ReviewEndpoint, Failures) {
  struct Case {
    std::string name;
    std::string body;
    fake::Answer answer;
    long status;
    std::string reply;
  };
  // Invalid input gets a 400 with a JSON body. Once the model call is made, failures arrive as an
  // error event under status 200, and the prefix tells a refused call from a stream that broke
  // off. In the broken case the content already received is still delivered first.
  const std::vector<Case> cases = {
      {"empty text", R"({"text":""})", fake::reply("unused"), 400,
       requiredField("ContentReviewRequest", "Text")},
      {"empty body", "", fake::reply("unused"), 400, R"({"error":"参数错误: EOF"})"},
      {"refused", R"({"text":"x"})", fake::httpError(429, "限流"), 200,
       errorEvent("AI 流式调用失败: " + providerError(429, "限流"))},
      {"broken", R"({"text":"x"})", fake::streamError({{.content = "1. ✅"}}, "中断"), 200,
       contentEvent("1. ✅") +
           errorEvent("流式接收失败: " +
                      fmt::format(llm::texts::kStreamError, "中断"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    fake.on(std::string(kChatPath), c.answer);
    Reply reply = post("/api/llm/content_review", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    // The completion record is reserved for success, so a failed review must not write it.
    EXPECT_TRUE(log.matching("INFO 内容审核完成").empty());
  }
}

// The pairing request's images are bare base64 texts; the fake's OCR model answers each by the
// image it was sent.
class PairEndpoint : public ServiceEndpoints {
 protected:
  void SetUp() override {
    ServiceEndpoints::SetUp();
    fake.on(std::string(kOcrPath), [](const fake::RecordedRequest& request) {
      // Message 1 is the user's, after the system prompt. The OCR request puts the image first in
      // its content, unlike the review request, where the text comes first.
      const auto& image = request.json.at("messages").at(1).at("content").at(0);
      const std::string url(image.at("image_url").at("url").as_string());
      // The keys show what the server makes of bare base64: it puts the PNG data URL prefix before
      // it, even for an empty string. The transcriptions carry stray whitespace on purpose, since
      // the pairing prompt expected later has it trimmed.
      static const std::map<std::string, std::string> transcriptions = {
          {"data:image/png;base64,VE9QSUM=", "\n1. 甲\n2. 乙\n"},
          {"data:image/png;base64,QU5T", "1. A\n2. B  "},
          {"data:image/png;base64,QkxBTks=", " \n\u3000"},
          {"data:image/png;base64,", ""},
      };
      // An image outside the table gets a 400, which the OCR failure case below relies on.
      const auto found = transcriptions.find(url);
      return found == transcriptions.end() ? fake::httpError(400, "unknown image")
                                           : fake::reply(found->second);
    });
  }

  // The image URLs the OCR model was sent, in order.
  std::vector<std::string> ocrImages() const {
    std::vector<std::string> urls;
    // These are the OCR requests of the whole test, so a caller that wants one case's images has
    // to drop the earlier ones.
    for (const auto& body : bodies(kOcrPath)) {
      const auto& image = userMessage(body).at("content").at(0);
      urls.emplace_back(image.at("image_url").at("url").as_string());
    }
    return urls;
  }
};

// The reply always has an "analysis" field, and it is empty in each expected body.
std::string pairBody(std::string_view topic, std::string_view answer) {
  return jsonEncode(boost::json::object{{"topic", topic}, {"answer", answer}, {"analysis", ""}});
}

TEST_F(PairEndpoint, PairsTheTranscriptionsAndJoinsTheBlocks) {
  struct Case {
    std::string name;
    std::string request;
    std::vector<std::string> images;  // sent to the OCR model, in order
    std::string userText;
    std::string modelReply;
    std::string reply;
    // The number in the completion record. It counts array entries, so a null entry counts as
    // well.
    std::size_t pairs;
    bool warned;
  };
  const std::string pairs2 =
      R"([{"question":"1. 甲","answer":"A"},{"question":"2. 乙","answer":"B"}])";
  const std::string topicOnly = "题目文本：\n1. 甲\n2. 乙";
  // The second section follows after a blank line. It is left out when the answer transcription is
  // empty after trimming, which gives topicOnly.
  const std::string both = "题目文本：\n1. 甲\n2. 乙\n\n答案文本：\n1. A\n2. B";
  const std::string topicImage = "data:image/png;base64,VE9QSUM=";
  const std::string answerImage = "data:image/png;base64,QU5T";
  // Blocks are joined with a blank line, and a missing value still takes its place: q1, q2 and
  // null give "q1\n\nq2\n\n" and "\n\na2\n\n", so questions and answers stay aligned. Keys match
  // in any letter case. An empty answer_image is still sent to OCR, while null or an absent field
  // is not. Whitespace around the model's array is accepted, but a fence, leading text, an object
  // or a number as answer gives an empty result with a warning. A null or an empty array gives the
  // same result without one.
  const std::vector<Case> cases = {
      {"without an answer image",
       R"({"topic_image":"VE9QSUM=","topic_type":"单选","discipline":"shuxue","school_level":"初中"})",
       {topicImage}, topicOnly, pairs2, pairBody("1. 甲\n\n2. 乙", "A\n\nB"), 2, false},
      {"with an answer image", R"({"topic_image":"VE9QSUM=","answer_image":"QU5T"})",
       {topicImage, answerImage}, both, "\n " + pairs2 + "\n", pairBody("1. 甲\n\n2. 乙", "A\n\nB"),
       2, false},
      {"empty answer transcription", R"({"topic_image":"VE9QSUM=","answer_image":"QkxBTks="})",
       {topicImage, "data:image/png;base64,QkxBTks="}, topicOnly, pairs2,
       pairBody("1. 甲\n\n2. 乙", "A\n\nB"), 2, false},
      {"empty answer image", R"({"topic_image":"VE9QSUM=","answer_image":""})",
       {topicImage, "data:image/png;base64,"}, topicOnly, pairs2,
       pairBody("1. 甲\n\n2. 乙", "A\n\nB"), 2, false},
      {"missing answer keeps its place", R"({"topic_image":"VE9QSUM=","answer_image":null})",
       {topicImage}, topicOnly, R"([{"Question":"q1"},{"QUESTION":"q2","answer":"a2"},null])",
       pairBody("q1\n\nq2\n\n", "\n\na2\n\n"), 3, false},
      {"fenced array", R"({"topic_image":"VE9QSUM="})", {topicImage}, topicOnly,
       "```json\n" + pairs2 + "\n```", pairBody("", ""), 0, true},
      {"framed array", R"({"topic_image":"VE9QSUM="})", {topicImage}, topicOnly,
       "配对结果如下：" + pairs2, pairBody("", ""), 0, true},
      {"object instead of array", R"({"topic_image":"VE9QSUM="})", {topicImage}, topicOnly,
       R"({"question":"1. 甲","answer":"A"})", pairBody("", ""), 0, true},
      {"wrong value type", R"({"topic_image":"VE9QSUM="})", {topicImage}, topicOnly,
       R"([{"question":"1. 甲","answer":1}])", pairBody("", ""), 0, true},
      {"null", R"({"topic_image":"VE9QSUM="})", {topicImage}, topicOnly, " null ",
       pairBody("", ""), 0, false},
      {"empty array", R"({"topic_image":"VE9QSUM="})", {topicImage}, topicOnly, "[]",
       pairBody("", ""), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both counters are read before the call because the fake's record grows from case to case.
    const auto ocrBefore = requestsTo(kOcrPath);
    const auto mainBefore = requestsTo(kChatPath);
    log.clear();
    fake.on(std::string(kChatPath), fake::reply(c.modelReply));
    Reply reply = post("/api/llm/topic_answer_pair", c.request);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(reply.header("X-LLM-Success"));
    EXPECT_EQ(reply.body, c.reply);

    auto images = ocrImages();
    // Drops the images of earlier cases. The cast is there because iterator arithmetic takes a
    // signed offset.
    images.erase(images.begin(), images.begin() + static_cast<std::ptrdiff_t>(ocrBefore));
    EXPECT_EQ(images, c.images);
    // Transcription runs with thinking off, whereas the pairing call further down has it on.
    for (const auto& ocr : bodies(kOcrPath)) EXPECT_EQ(ocr.at("enable_thinking"), false);

    const auto main = bodies(kChatPath);
    // Exactly one pairing call per request. The ASSERT also guards the back() calls that follow.
    ASSERT_EQ(main.size(), mainBefore + 1);
    EXPECT_EQ(systemPrompt(main.back()), services::kTopicAnswerPairPrompt);
    EXPECT_EQ(userMessage(main.back()),
              (boost::json::object{{"role", "user"}, {"content", c.userText}}));
    EXPECT_EQ(main.back().at("model"), "main-model");
    EXPECT_EQ(main.back().at("enable_thinking"), true);

    // An unreadable model reply is still a 200 for the client, so this record is the only sign of
    // it. The parser's own message after "error=" is not pinned.
    const auto warnings = log.matching("WARN 题答配对 JSON 解析失败，返回空数组 error=");
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    EXPECT_EQ(log.matching("INFO 题答配对完成"),
              std::vector<std::string>{fmt::format("INFO 题答配对完成 pairs={}", c.pairs)});
  }
}

TEST_F(PairEndpoint, Failures) {
  struct Case {
    std::string name;
    std::string request;
    fake::Answer pairing;
    long status;
    std::string error;
    // 0 means the failure has to stop the request before the pairing model is asked.
    std::size_t pairingCalls;
  };
  // An empty topic image is refused like an absent one, although an empty answer image is accepted
  // above. The error's prefix names the step that failed: topic OCR, answer OCR or pairing. Within
  // an OCR step, a picture that cannot be prepared is told apart from a model that refused it.
  const std::vector<Case> cases = {
      {"no topic image", R"({"answer_image":"QU5T"})", fake::reply("[]"), 400,
       requiredField("TopicAnswerPairRequest", "TopicImage"), 0},
      {"empty topic image", R"({"topic_image":""})", fake::reply("[]"), 400,
       requiredField("TopicAnswerPairRequest", "TopicImage"), 0},
      {"topic download", R"({"topic_image":")" + fakeUrl("/img/missing") + R"("})",
       fake::reply("[]"), 500,
       R"({"error":"题目 OCR 失败: 图片处理失败: 下载图片失败: HTTP 404"})", 0},
      {"answer download",
       R"({"topic_image":"VE9QSUM=","answer_image":")" + fakeUrl("/img/missing") + R"("})",
       fake::reply("[]"), 500,
       R"({"error":"答案 OCR 失败: 图片处理失败: 下载图片失败: HTTP 404"})", 0},
      {"answer data URL", R"({"topic_image":"VE9QSUM=","answer_image":"data:x"})",
       fake::reply("[]"), 500, R"({"error":"答案 OCR 失败: 图片处理失败: invalid image data format"})",
       0},
      {"topic OCR model", R"({"topic_image":"Pz8/"})", fake::reply("[]"), 500,
       jsonEncode(boost::json::object{
           {"error", "题目 OCR 失败: OCR 识别失败: " + providerError(400, "unknown image")}}),
       0},
      {"pairing model", R"({"topic_image":"VE9QSUM="})", fake::httpError(500, "内部错误"), 500,
       jsonEncode(boost::json::object{
           {"error", "AI 配对调用失败: " + providerError(500, "内部错误")}}),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = requestsTo(kChatPath);
    fake.on(std::string(kChatPath), c.pairing);
    Reply reply = post("/api/llm/topic_answer_pair", c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.error);
    EXPECT_FALSE(reply.header("X-LLM-Success"));
    EXPECT_EQ(requestsTo(kChatPath) - before, c.pairingCalls);
  }
}

}  // namespace
}  // namespace brisel::testing
