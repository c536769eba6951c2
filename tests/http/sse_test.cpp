/*
 * Checks that the event stream parser yields the same events however its input is cut up and
 * whichever line endings it uses. Most cases go through parse(), which collects only each event's
 * data; one test drives the parser directly to look at names and ids too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/sse.hpp"

namespace brisel::http::sse {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> feeds;  // fed in order, then finish()
  std::vector<std::string> data;   // the events' data, in order
};

// Takes out all complete events after each feed, then calls finish() until it gives nothing.
// finish() has to come last: it yields an event that no blank line closed, such as a lone "data:
// [DONE]".
std::vector<std::string> parse(const std::vector<std::string>& feeds) {
  Parser parser;
  std::vector<std::string> out;
  for (const auto& f : feeds) {
    parser.feed(f);
    while (auto e = parser.next()) out.push_back(e->data);
  }
  while (auto e = parser.finish()) out.push_back(e->data);
  return out;
}

TEST(SseParser, SplitsEventsAcrossLineEndingsCommentsAndFeeds) {
  // Three data lines "one", "two" and "" join with two line feeds into "one\ntwo\n". What counts
  // is whether a data line was present, not its length: "data" alone gives an empty event, "event:
  // ping" alone gives none.
  const std::vector<Case> cases = {
      {"LF", {"data: a\n\ndata: b\n\n"}, {"a", "b"}},
      {"CR LF", {"data: a\r\n\r\ndata: b\r\n\r\n"}, {"a", "b"}},
      {"bare CR", {"data: a\r\rdata: b\r\r"}, {"a", "b"}},
      {"CR LF split between feeds", {"data: a\r", "\n\r", "\ndata: b\r\n\r\n"}, {"a", "b"}},
      {"line split between feeds", {"da", "ta: he", "llo\n", "\n"}, {"hello"}},
      {"comments and keep-alives", {": keep-alive\n\n:\n\ndata: x\n: ping\n\n"}, {"x"}},
      {"multi-line data joined with LF", {"data: one\ndata: two\ndata:\n\n"}, {"one\ntwo\n"}},
      {"no space after colon", {"data:x\n\n"}, {"x"}},
      {"only the first space is dropped", {"data:  x \n\n"}, {" x "}},
      {"event without data is not dispatched", {"event: ping\n\nid: 3\n\n"}, {}},
      {"unknown fields ignored", {"retry: 10\nfoo: bar\ndata: y\n\n"}, {"y"}},
      {"last event without blank line", {"data: a\n\ndata: [DONE]\n"}, {"a", "[DONE]"}},
      {"last line without any line end", {"data: [DONE]"}, {"[DONE]"}},
      {"blank lines between events", {"\n\n\ndata: a\n\n\n\n"}, {"a"}},
      {"field name alone means empty value", {"data\n\n"}, {""}},
      {"empty input", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.feeds), c.data) << c.name;
  }
}

TEST(SseParser, KeepsEventNameAndIdWithTheirData) {
  Parser parser;
  parser.feed("event: error\nid: 7\ndata: {\"e\":1}\n\ndata: plain\n\n");
  auto first = parser.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event, "error");
  EXPECT_EQ(first->id, "7");
  EXPECT_EQ(first->data, "{\"e\":1}");
  auto second = parser.next();
  ASSERT_TRUE(second);
  // The name "error" belongs to the first event only and does not carry over.
  EXPECT_EQ(second->event, "");
  EXPECT_EQ(second->data, "plain");
  EXPECT_FALSE(parser.next());
}

TEST(SseParser, ByteByByteFeedingGivesTheSameEvents) {
  // Fed singly, the LF after "data: a\r" must count as part of that line end. Taken as a blank
  // line, it would split "a\nb" into two events.
  const std::string text = "data: a\r\n: c\r\ndata: b\r\n\r\ndata: c\rdata: d\r\r";
  std::vector<std::string> bytes;
  for (char ch : text) bytes.emplace_back(1, ch);
  EXPECT_EQ(parse(bytes), parse({text}));
  // Pins the expected events, since two equally wrong results would satisfy the comparison above.
  EXPECT_EQ(parse({text}), (std::vector<std::string>{"a\nb", "c\nd"}));
}

}  // namespace
}  // namespace brisel::http::sse
