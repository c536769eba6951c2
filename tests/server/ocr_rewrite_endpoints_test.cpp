// POST /api/llm/ocr and /api/llm/rewrite against the fake provider, through the real server.

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "core/json.hpp"
#include "llm/texts.hpp"
#include "service_endpoints.hpp"

namespace brisel::testing {
namespace {

// Posts OCR and rewrite requests to the server and checks both sides: the reply and log lines the
// caller's side sees, and the request the fake provider recorded. Each test first tells the fake
// how to answer a path, then posts, then reads the recorded bodies or counts back. Both endpoint
// names are aliases of one fixture, so they share its helpers and differ in the test names alone.
constexpr std::string_view kJSON = "application/json; charset=utf-8";
// What the fake answers for every OCR call: the commands zyb rewrites, between blank lines.
constexpr std::string_view kOcrReply = "\n \r\n\\ce{H2O} \\text{g} \\bigotimes\u3000\n\n";
// Outer newlines, blanks and the ideographic space U+3000 are gone; the spaces between the
// commands stay.
constexpr std::string_view kOcrTrimmed = "\\ce{H2O} \\text{g} \\bigotimes";

// Built from the format in llm::texts, so these expectations follow that constant if its wording
// changes.
std::string providerError(int status, std::string_view message) {
  return fmt::format(llm::texts::kHTTPError, status, message);
}

// Encoding matters here, as the backslashes of the LaTeX commands must be doubled in JSON.
std::string textBody(std::string_view text) {
  return jsonEncode(boost::json::object{{"text", text}});
}

// For OCRRequest and ImageData the message names the key 'OCRRequest.ImageData' and then the field
// 'ImageData' again, so field is passed twice.
std::string requiredField(std::string_view record, std::string_view field) {
  return jsonEncode(boost::json::object{
      {"error", fmt::format("参数错误: Key: '{}.{}' Error:Field validation for '{}' failed on the "
                            "'required' tag",
                            record, field, field)}});
}

using OCREndpoint = ServiceEndpoints;

TEST_F(OCREndpoint, TemplatePerStyleAndZybPostProcessing) {
  struct Case {
    std::string typeField;  // the "type" member of the body, if any
    std::string templateName;
    std::optional<std::string> ocrType;  // the value rendered, when the general template is used
    std::string text;
  };
  // \ce and \text both become \mathrm, and \bigotimes becomes \otimes.
  const std::string zyb = "\\mathrm{H2O} \\mathrm{g} \\otimes";
  // An absent and a null type both render an empty ocr_type. Unknown names are passed to the
  // general template as given, and "ZYB" lands there too, because the match on "zyb" is
  // case-sensitive.
  const std::vector<Case> cases = {
      {"", "ocr/system.txt", "", std::string(kOcrTrimmed)},
      {R"(,"type":null)", "ocr/system.txt", "", std::string(kOcrTrimmed)},
      {R"(,"type":"only_topic")", "ocr/system.txt", "only_topic", std::string(kOcrTrimmed)},
      {R"(,"type":"latex")", "ocr/system.txt", "latex", std::string(kOcrTrimmed)},
      {R"(,"type":"unknown")", "ocr/system.txt", "unknown", std::string(kOcrTrimmed)},
      {R"(,"type":"ZYB")", "ocr/system.txt", "ZYB", std::string(kOcrTrimmed)},
      {R"(,"type":"zyb")", "ocr/zyb.txt", std::nullopt, zyb},
  };
  fake.on(std::string(kOcrPath), fake::reply(kOcrReply));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typeField);
    // Cleared for each case, so the log check below finds one line and not those of earlier cases.
    log.clear();
    Reply reply = post("/api/llm/ocr", R"({"image_data":"QUJD")" + c.typeField + "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), kJSON);
    EXPECT_EQ(reply.header("X-LLM-Success"), "true");
    EXPECT_EQ(reply.body, textBody(c.text));

    const auto rendered =
        c.ocrType ? fake::builtInTemplates().Render(c.templateName, {{"ocr_type", *c.ocrType}})
                  : fake::builtInTemplates().Render(c.templateName, nullptr);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(systemPrompt(bodies(kOcrPath).back()), *rendered);
    // The length is in bytes and is taken after post-processing: 28 for the trimmed text, 31 for
    // the zyb form.
    EXPECT_EQ(log.matching("INFO OCR 完成"),
              std::vector<std::string>{fmt::format("INFO OCR 完成 textLen={}", c.text.size())});
  }
  EXPECT_EQ(requestsTo(kChatPath), 0u);
}

TEST_F(OCREndpoint, ImageFirstThenTimeStampWithThinkingOffOnTheOcrModel) {
  struct Case {
    std::string imageData;
    std::string url;  // of the image part
  };
  fake.on("/img/photo", fake::image("abc", "image/jpeg"));
  fake.on("/img/typeless", fake::image("abc", ""));
  fake.on(std::string(kOcrPath), fake::reply("文字"));
  // Bare Base64 is labelled as PNG and a data URL passes unchanged. A web address is downloaded
  // and encoded, "abc" giving YWJj, with the type the download declared, or PNG if it declared
  // none.
  const std::vector<Case> cases = {
      {"QUJD", "data:image/png;base64,QUJD"},
      {"data:image/webp;base64,QUJD", "data:image/webp;base64,QUJD"},
      {fakeUrl("/img/photo"), "data:image/jpeg;base64,YWJj"},
      {fakeUrl("/img/typeless"), "data:image/png;base64,YWJj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imageData);
    // Clock readings on both sides of the request bracket the time stamp the server puts in the
    // message.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    Reply reply = post("/api/llm/ocr", jsonEncode(boost::json::object{{"image_data", c.imageData}}));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    ASSERT_EQ(reply.status, 200) << reply.body;

    const auto body = bodies(kOcrPath).back();
    EXPECT_EQ(body.at("model"), "ocr-model");
    EXPECT_EQ(body.at("enable_thinking"), false);
    EXPECT_EQ(body.at("messages").as_array().size(), 2u);
    const auto& parts = userMessage(body).at("content").as_array();
    ASSERT_EQ(parts.size(), 2u);
    const boost::json::object image{{"url", c.url}, {"detail", "high"}};
    EXPECT_EQ(parts[0], (boost::json::object{{"type", "image_url"}, {"image_url", image}}));
    EXPECT_EQ(parts[1].at("type"), "text");
    const std::string stamp(parts[1].at("text").as_string());
    // Thirteen digits are a present-day Unix time in milliseconds; substr(3) then skips the "ts:"
    // prefix.
    ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(ts:\d{13})"))) << stamp;
    const auto ms = std::stoll(stamp.substr(3));
    EXPECT_LE(before, ms);
    EXPECT_LE(ms, after);
  }
}

TEST_F(OCREndpoint, Failures) {
  struct Case {
    std::string body;
    long status;
    std::string reply;
    std::size_t ocrCalls;
  };
  // Just the last case gets as far as this answer; the others fail while binding the request or
  // preparing the image.
  fake.on(std::string(kOcrPath), fake::httpError(400, "图片无法识别"));
  const std::vector<Case> cases = {
      {"", 400, R"({"error":"参数错误: EOF"})", 0},
      {R"({"image_data":""})", 400, requiredField("OCRRequest", "ImageData"), 0},
      {R"({"type":"zyb"})", 400, requiredField("OCRRequest", "ImageData"), 0},
      {R"({"image_data":")" + fakeUrl("/img/missing") + R"("})", 500,
       R"({"error":"图片处理失败: 下载图片失败: HTTP 404"})", 0},
      {R"({"image_data":"data:image/png;base64"})", 500,
       R"({"error":"图片处理失败: invalid image data format"})", 0},
      {R"({"image_data":"QUJD"})", 500,
       jsonEncode(boost::json::object{
           {"error", "OCR 识别失败: " + providerError(400, "图片无法识别")}}),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The fake's records pile up over the cases, so each one compares the increase rather than the
    // total.
    const auto callsBefore = requestsTo(kOcrPath);
    Reply reply = post("/api/llm/ocr", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_FALSE(reply.header("X-LLM-Success"));
    EXPECT_EQ(requestsTo(kOcrPath) - callsBefore, c.ocrCalls);
  }
  // The log is not cleared between cases, so this also shows that the earlier failures wrote no
  // such line.
  EXPECT_EQ(log.matching("ERROR OCR AI 请求失败"),
            std::vector<std::string>{"ERROR OCR AI 请求失败 error=\"" +
                                     providerError(400, "图片无法识别") + "\""});
  EXPECT_TRUE(log.matching("INFO OCR 完成").empty());
}

using RewriteEndpoint = ServiceEndpoints;

TEST_F(RewriteEndpoint, SendsTheTextUnchangedWithThinkingOffAndTrimsTheReply) {
  // Blank lines, CRLF, a tab and a trailing space are all included, to show that the user message
  // is not normalized.
  const std::string text = "解：第一步\n\n  $x=1$\r\n\t\n\n故答案为：1 ";
  fake.on(std::string(kChatPath), fake::reply("\n\n  改写后：\n第一步  \r\n\u3000"));
  Reply reply = post("/api/llm/rewrite", jsonEncode(boost::json::object{{"text", text}}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.header("X-LLM-Success"), "true");
  EXPECT_EQ(reply.body, textBody("改写后：\n第一步"));

  const auto rendered = fake::builtInTemplates().Render("rewrite/system.txt", nullptr);
  ASSERT_TRUE(rendered);
  // The local variable hides the fixture's method of the same name, even in its own initializer,
  // so the call needs this->.
  const auto bodies = this->bodies(kChatPath);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(systemPrompt(bodies[0]), *rendered);
  EXPECT_EQ(userMessage(bodies[0]), (boost::json::object{{"role", "user"}, {"content", text}}));
  EXPECT_EQ(bodies[0].at("model"), "main-model");
  EXPECT_EQ(bodies[0].at("enable_thinking"), false);
  EXPECT_EQ(log.matching("INFO 改写完成"), std::vector<std::string>{"INFO 改写完成"});
  EXPECT_EQ(requestsTo(kOcrPath), 0u);
}

TEST_F(RewriteEndpoint, Failures) {
  fake.on(std::string(kChatPath), fake::httpError(503, "忙"));
  Reply empty = post("/api/llm/rewrite", R"({"text":""})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, requiredField("RewriteRequest", "Text"));
  // Checked before the second request, which does reach the provider: an empty text must be
  // refused without a model call.
  EXPECT_EQ(requestsTo(kChatPath), 0u);

  Reply failed = post("/api/llm/rewrite", R"({"text":"x"})");
  // The provider's 503 is not passed on as the status; the caller gets 500 and finds 503 in the
  // message.
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body,
            jsonEncode(boost::json::object{{"error", "改写失败: " + providerError(503, "忙")}}));
  EXPECT_FALSE(failed.header("X-LLM-Success"));
  EXPECT_TRUE(log.matching("INFO 改写完成").empty());
}

}  // namespace
}  // namespace brisel::testing
