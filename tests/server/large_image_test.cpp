// A request with a large image through the real API server against the fake provider: the image
// reaches the provider byte for byte, however the caller escaped it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/api_server.hpp"

namespace brisel::server {
namespace {

using testing::ApiServerTest;
using testing::kChatPath;
using testing::kOcrPath;

// Base64 text, long enough to span the parse's blocks and the connections' reads many times.
std::string largeImage() {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(11);
  std::string image;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) image += kAlphabet[random() % kAlphabet.size()];
  return image;
}

// As JSON writers that escape every slash, or the plus sign as \u002b, write it.
std::string escaped(std::string_view image) {
  std::string out;
  for (char c : image) {
    if (c == '/') {
      out += "\\/";
    } else if (c == '+') {
      out += "\\u002b";
    } else {
      out += c;
    }
  }
  return out;
}

class LargeImage : public ApiServerTest {
 protected:
  void SetUp() override {
    start();
    fake.on(std::string(kOcrPath), fake::reply("文字"));
    fake.on(std::string(kChatPath), [](const fake::RecordedRequest& request) {
      if (request.body.find(R"("stream":true)") != std::string::npos) {
        return fake::stream({{.content = "答"}});
      }
      return fake::reply("答");
    });
  }
};

TEST_F(LargeImage, ReachesTheProviderByteForByte) {
  struct Case {
    std::string target;
    std::string_view path;  // where the fake receives the model call
    std::string before;     // the body up to the image's text
  };
  const std::vector<Case> cases = {
      {"/api/llm/ocr", kOcrPath, R"({"image_data":")"},
      {"/api/llm/run/topic_answer", kChatPath,
       R"({"discipline":"shuxue","topic":"看图","image_data":")"},
      {"/api/llm/run/topic_answer/stream", kChatPath,
       R"({"discipline":"shuxue","topic":"看图","image_data":")"},
  };
  const auto image = largeImage();
  const std::string prefix = "data:image/jpeg;base64,";
  const std::string part = R"({"type":"image_url","image_url":{"url":")" + prefix + image + '"';
  for (const auto& c : cases) {
    for (const bool escapes : {false, true}) {
      SCOPED_TRACE(c.target + (escapes ? " with escapes" : ""));
      const auto sent = prefix + (escapes ? escaped(image) : image);
      auto reply = post(c.target, c.before + sent + R"("})");
      ASSERT_EQ(reply.status, 200) << reply.body;
      const auto received = fake.requests().back();
      EXPECT_EQ(received.path, c.path);
      const auto at = received.body.find(part);
      EXPECT_NE(at, std::string::npos) << "the image part is not in the body as sent";
      EXPECT_EQ(received.body.find(part, at + 1), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace brisel::server
