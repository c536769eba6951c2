// What a caller gets when the provider answers 200 with something other than the reply asked for
// (a proxy's login page, a compressed body, an event stream without a single event): the stream
// routes end with their one error event instead of a bare [DONE], the JSON route with 500.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "llm/texts.hpp"
#include "server/service_endpoints.hpp"

namespace brisel::server {
namespace {

namespace bj = boost::json;
using testing::kChatPath;
using testing::Reply;
using ProviderFaults = testing::ServiceEndpoints;

std::string errorEvent(std::string_view text) {
  return "data: " + jsonEncode(bj::object{{"text", text}, {"type", "error"}}) + "\n\n";
}

fake::Answer encoded(fake::Answer answer, std::string encoding) {
  answer.headers.push_back({"Content-Encoding", std::move(encoding)});
  return answer;
}

TEST_F(ProviderFaults, RepliesThatAreNotWhatWasAskedForFailTheCall) {
  using std::chrono::milliseconds;
  const std::string gzipStart("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  const std::string chunk = "data: " + fake::chunkJson({.content = "答"}) + "\n\n";
  struct Case {
    std::string name;
    fake::Answer answer;
    std::string streamError;  // after "流式接收失败: "
    std::string jsonError;    // found in the JSON route's error
  };
  // The JSON route cannot read these as a reply at all.
  const std::string badReply = fmt::format(llm::texts::kBadReply, "");
  const std::vector<Case> cases = {
      {"a login page", fake::plain(200, "text/html; charset=utf-8", "<html>登录</html>"),
       fmt::format(llm::texts::kNotEventStream, "text/html"), badReply},
      {"a compressed stream", encoded(fake::sse({{milliseconds(0), gzipStart}}), "gzip"),
       fmt::format(llm::texts::kNotEventStream, "gzip"),
       fmt::format(llm::texts::kEncodedReply, "gzip")},
      {"a stream of only [DONE]", fake::sse({{milliseconds(0), "data: [DONE]\n\n"}}),
       std::string(llm::texts::kNoDataEvent), badReply},
      {"an empty stream", fake::sse({}), std::string(llm::texts::kNoDataEvent),
       badReply},
      {"a stream of comments", fake::sse({{milliseconds(0), ": hi\n\n"}}),
       std::string(llm::texts::kNoDataEvent), badReply},
      {"a stream without a choice",
       fake::sse({{milliseconds(0), "data: {\"choices\":[]}\n\ndata: {\"choices\":[]}\n\n"},
                  {milliseconds(0), "data: [DONE]\n\n"}}),
       std::string(llm::texts::kNoChoices), badReply},
  };
  struct Route {
    std::string target;
    std::string body;
  };
  const std::vector<Route> streamRoutes = {
      {"/api/llm/run/topic_answer/stream", R"({"discipline":"shuxue","topic":"x"})"},
      {"/api/llm/content_review", R"({"text":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on(std::string(kChatPath), c.answer);
    for (const auto& route : streamRoutes) {
      SCOPED_TRACE(route.target);
      Reply reply = post(route.target, route.body);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, errorEvent("流式接收失败: " + c.streamError));
    }
    Reply reply = post("/api/llm/run/topic_answer", R"({"discipline":"shuxue","topic":"x"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.body.starts_with(R"({"error":"AI 调用失败: )")) << reply.body;
    EXPECT_NE(reply.body.find(c.jsonError), std::string::npos) << reply.body;
  }
  // Nothing asked for a compressed reply.
  for (const auto& request : fake.requests()) {
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  }
}

// The same check lets a well-formed stream through, with or without parameters on its type.
TEST_F(ProviderFaults, EventStreamsStillPass) {
  for (std::string type : {"text/event-stream", "Text/Event-Stream; charset=utf-8", ""}) {
    SCOPED_TRACE(type);
    auto answer = fake::stream({{.content = "答"}});
    answer.headers = {};
    if (!type.empty()) answer.headers.push_back({"Content-Type", type});
    fake.on(std::string(kChatPath), encoded(answer, "identity"));
    Reply reply = post("/api/llm/content_review", R"({"text":"x"})");
    EXPECT_EQ(reply.body, "data: " + jsonEncode(bj::object{{"type", "content"}, {"text", "答"}}) +
                              "\n\ndata: [DONE]\n\n");
  }
}

}  // namespace
}  // namespace brisel::server
