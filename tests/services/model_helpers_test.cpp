// The model call helpers: images to inline base64, the request stamp, and blank-line removal.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/client/client.hpp"
#include "core/timefmt.hpp"
#include "services/model_helpers.hpp"
#include "support/fake_provider.hpp"
#include "support/run_sync.hpp"
#include "support/stamps.hpp"

namespace brisel::services {
namespace {

using fake::runSync;

// One input of parseImageData with the result it should give; mime is not compared when the input
// is expected to fail.
struct ImageCase {
  std::string input;
  std::optional<std::string> base64;  // empty: fails
  std::string mime;
};

TEST(ParseImageData, DataUrlsAndBareBase64AreTakenAsTheyStand) {
  // A data URL is split at its first comma, so "a,b" stays whole. The type counts only when a
  // semicolon follows it, hence "data:image/jpeg,AAAA" gives image/png, as does an empty type.
  // Without a comma the input fails. Text that does not begin with "data:", even by one leading
  // space, passes through as base64 without being checked.
  const std::vector<ImageCase> cases = {
      {"data:image/jpeg;base64,AAAA", "AAAA", "image/jpeg"},
      {"data:image/jpeg,AAAA", "AAAA", "image/png"},
      {"data:x;base64,a,b", "a,b", "x"},
      {"data:;base64,QQ==", "QQ==", "image/png"},
      {"data:image/webp;base64;charset=x,QQ", "QQ", "image/webp"},
      {"data:image/gif;base64,", "", "image/gif"},
      {"data:image/png;base64", std::nullopt, ""},
      {"data:", std::nullopt, ""},
      {"iVBORw0KGgo=", "iVBORw0KGgo=", "image/png"},
      {"not base64 at all!", "not base64 at all!", "image/png"},
      {"", "", "image/png"},
      {" data:image/jpeg;base64,AA", " data:image/jpeg;base64,AA", "image/png"},
      // Only lower-case schemes are addresses; this one is never fetched.
      {"HTTP://127.0.0.1:1/a.png", "HTTP://127.0.0.1:1/a.png", "image/png"},
      {"Https://127.0.0.1:1/a.png", "Https://127.0.0.1:1/a.png", "image/png"},
  };
  for (const auto& c : cases) {
    auto parsed = runSync(parseImageData(fake::testClient(), Context::background(), c.input));
    if (!c.base64) {
      ASSERT_FALSE(parsed) << c.input;
      EXPECT_EQ(parsed.error().message(), "invalid image data format");
      continue;
    }
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message();
    EXPECT_EQ(parsed->base64, *c.base64) << c.input;
    EXPECT_EQ(parsed->mimeType, c.mime) << c.input;
  }
}

// GoogleTest builds a new fixture for each test, so every test has its own provider, with its own
// paths and its own request and connection counts.
class ImageDownload : public ::testing::Test {
 protected:
  std::string url(std::string_view path) const { return fake.url() + std::string(path); }
  // Shares its name with the namespace. fake.on means this member, while fake::image still finds
  // the namespace, because lookup before :: ignores variables.
  fake::FakeProvider fake;
};

TEST_F(ImageDownload, EncodesTheBodyAsPaddedStandardBase64WithTheImageMime) {
  struct Case {
    std::string bytes;
    std::string contentType;
    std::string base64;
    std::string mime;
  };
  // Three, two and one bytes cover no, one and two padding characters. The bytes fb ff encode to
  // "+/8=", where the URL-safe alphabet would give "-_8=". A content type starting with lower-case
  // "image/" is kept with its parameters; anything else, even "Image/JPEG", becomes image/png. An
  // empty body is not an error.
  const std::vector<Case> cases = {
      {"abc", "image/jpeg", "YWJj", "image/jpeg"},
      {"ab", "image/jpeg; charset=binary", "YWI=", "image/jpeg; charset=binary"},
      {"a", "image/webp", "YQ==", "image/webp"},
      {"\xfb\xff", "image/gif", "+/8=", "image/gif"},
      {"", "image/png", "", "image/png"},
      {"abc", "text/plain", "YWJj", "image/png"},
      {"abc", "", "YWJj", "image/png"},
      {"abc", "Image/JPEG", "YWJj", "image/png"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The index gives each case its own path, so no answer replaces an earlier one on the shared
    // provider.
    const auto path = "/img" + std::to_string(i);
    fake.on(path, fake::image(c.bytes, c.contentType));
    auto image = runSync(parseImageData(fake::testClient(), Context::background(), url(path)));
    ASSERT_TRUE(image) << path << ": " << image.error().message();
    EXPECT_EQ(image->base64, c.base64) << path;
    EXPECT_EQ(image->mimeType, c.mime) << path;
  }
}

TEST_F(ImageDownload, FollowsRedirectsToTheImage) {
  fake.on("/a.jpg", fake::image("abc", "image/jpeg"));
  fake.on("/moved", fake::redirect(302, "/a.jpg"));
  // Two hops, one with an absolute location and one with only a path. The type checked below comes
  // from the final answer.
  fake.on("/moved-again", fake::redirect(301, url("/moved")));
  auto image = runSync(downloadImageAsBase64(fake::testClient(), Context::background(), url("/moved-again")));
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->base64, "YWJj");
  EXPECT_EQ(image->mimeType, "image/jpeg");
}

TEST_F(ImageDownload, FailuresCarryTheirTextAndTheCause) {
  fake.on("/missing", fake::image("no", "image/png", 404));
  // Carries a usable image, yet is refused below: a 2xx status alone is not enough.
  fake.on("/created", fake::image("abc", "image/png", 201));
  auto broken = fake::image(std::string(4096, 'x'), "image/png");
  // Chunked framing announces no total length, so a missing final chunk is what shows that the
  // body is incomplete.
  broken.framing = fake::Answer::Framing::chunked;
  broken.ending = fake::Answer::Ending::cut;
  fake.on("/broken", broken);

  auto missing = runSync(downloadImageAsBase64(fake::testClient(), Context::background(), url("/missing")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "下载图片失败: HTTP 404");

  auto created = runSync(downloadImageAsBase64(fake::testClient(), Context::background(), url("/created")));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "下载图片失败: HTTP 201");

  auto cut = runSync(downloadImageAsBase64(fake::testClient(), Context::background(), url("/broken")));
  ASSERT_FALSE(cut);
  // This failure happens while the body is read and so has a different prefix from the status
  // errors above. What follows the URL is the client's own wording and is left open.
  EXPECT_TRUE(cut.error().message().starts_with("读取图片失败: GET " + url("/broken") + ": "))
      << cut.error().message();
}

TEST_F(ImageDownload, EndsWithItsContext) {
  // An hour is far longer than the test should take, so only the cancellation can end the download
  // in time.
  fake.on("/slow", fake::slowImage("abcd", "image/png", 4, std::chrono::hours(1)));
  auto ctx = Context::withCancel(Context::background());
  // Started without waiting, since this thread has to cancel while the download is running.
  auto image = fake::spawn(downloadImageAsBase64(fake::testClient(), ctx, url("/slow")));
  // Waits until the request has reached the provider; otherwise the cancellation could come before
  // there is a transfer to interrupt.
  ASSERT_TRUE(fake.waitForRequests(1));
  ctx->cancel();
  auto ended = image.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is(ErrorKind::cancelled)) << ended.error().message();
  // The error alone is not enough: the connection has to be closed too, rather than left open
  // behind the cancelled call.
  EXPECT_TRUE(fake.waitForClosedConnections(1));
}

TEST(ImageDownloadRefused, WrapsTheClientsError) {
  std::string gone;
  {
    // Lives only to the end of this block. Its address outlives it, which leaves a URL where
    // nothing is listening any more.
    fake::FakeProvider closed;
    gone = closed.url() + "/a.png";
  }
  // The client's own error supplies the expected text, so the test fixes just the prefix and that
  // the cause follows it unchanged.
  auto direct = runSync(fake::testClient().fetch(Context::background(), {.url = gone}));
  ASSERT_FALSE(direct);
  auto image = runSync(downloadImageAsBase64(fake::testClient(), Context::background(), gone));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message(), "下载图片失败: " + direct.error().message());
}

TEST_F(ImageDownload, CutsABodyOverFiftyMebibytesWithoutError) {
  constexpr std::size_t kCap = 50u << 20;
  fake.on("/huge", fake::image(std::string(kCap + 1000, 'x'), "image/png"));
  auto image = runSync(downloadImageAsBase64(fake::testClient(), Context::background(), url("/huge")));
  ASSERT_TRUE(image) << image.error().message();
  // Each started group of three bytes becomes four characters: 52428800 bytes make 17476267
  // groups, so 69905068 characters. The 1000 bytes over the cap add nothing.
  EXPECT_EQ(image->base64.size(), 4 * ((kCap + 2) / 3));
  // 50 MiB is two bytes over a multiple of three: the last group is "xx".
  EXPECT_TRUE(image->base64.ends_with("eHg=")) << image->base64.substr(image->base64.size() - 8);
}

TEST(SystemMessage, StampsTheLocalTimeWithMillisecondsBeforeThePrompt) {
  // The line break with a carriage return and the trailing space would reveal any trimming or
  // normalising of the prompt.
  const std::string prompt = "## 角色\r\n你是老师 ";
  // The time inside the message cannot be known beforehand, so it is bracketed by stamps taken
  // just before and just after the call.
  const auto before = formatRequestStamp(WallClock::now());
  auto message = SystemMessage(prompt);
  const auto after = formatRequestStamp(WallClock::now());

  EXPECT_EQ(message.role, llm::Role::system);
  EXPECT_TRUE(message.parts.empty());
  const auto stamped = testing::splitStamp(message.content);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->text, prompt);
  // Same fixed-width format, so text order is time order.
  EXPECT_LE(before, stamped->time);
  EXPECT_LE(stamped->time, after);
}

TEST(RemoveEmptyLines, DropsBlankLinesAndKeepsTheRestAsTheyAre) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a\n\n  \n\tb\r\n\r\n", "a\n\tb\r"},
      {"", ""},
      {"\n\n\n", ""},
      {"x\n", "x"},
      {"\nx", "x"},
      {"第一行\n\u3000\u3000\n  缩进行 \n\u00a0\n末行", "第一行\n  缩进行 \n末行"},
      {"a\r\n\u0085\r\nb", "a\r\nb"},
      {"\xff\n \n", "\xff"},
      {"a\rb\n", "a\rb"},
  };
  for (const auto& c : cases) EXPECT_EQ(removeEmptyLines(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brisel::services
