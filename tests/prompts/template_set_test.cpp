/*
 * Loads sets of embedded files and follows them through include expansion, tag conversion,
 * compilation, rendering and key listing. A file that fails is logged and left out of the names,
 * but it does not stop the load and still counts. Rendering such a name later fails just as for a
 * name that never existed. One fixture tree is shared by most tests, so a change to it touches
 * several expected lists.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/embedded.hpp"
#include "support/log_capture.hpp"
#include "prompts/template_set.hpp"

namespace brisel::prompts {
namespace {

using testing::LogCapture;

// The fixtures fail at different stages. bad.txt and cycle.txt never compile; main.txt compiles
// with its missing include left as text; no_items.txt compiles to an or without arguments and
// fails only when rendered. The .md file would not compile either, but it is never read as a
// template.
const EmbeddedFile kFixtures[] = {
    {"a/example.txt", "A\r\n{% if x == \"y\" %}\r\nB\r\n{% endif %}\r\nC"},
    {"a/bad.txt", "{% if grade == 3 %}x{% endif %}"},
    {"a/cycle.txt", "{% include \"cycle.txt\" %}"},
    {"a/empty.txt", ""},
    {"a/fragment.txt", "{{ school_level }}"},
    {"a/main.txt", "<{% include \"fragment.txt\" %}>\r\n{% include \"missing.txt\" %}"},
    {"a/no_items.txt", "{% if site in [1] %}x{% end %}"},
    {"a/notes.md", "{{"},
    {"top.txt", "{%- if l == \"小学\" and  t in [\"问答\", \"计算\"] -%}\r\n{{- topic -}}{% elif l != \"高中\" %}{{answer}}{% else %}-{% endif %}"},
};

// Eight .txt files are counted and six named, bad.txt and cycle.txt being the difference. Names
// come out sorted, not in fixture order, while the log follows the fixtures and ends with the
// count.
TEST(TemplateSet, LoadLogsEachFailureAndCountsEveryTextFile) {
  LogCapture log;
  auto set = TemplateSet::load(kFixtures);
  EXPECT_EQ(set.loadedCount(), 8u);
  EXPECT_EQ(set.names(), (std::vector<std::string>{"a/empty.txt", "a/example.txt", "a/fragment.txt", "a/main.txt",
                                                   "a/no_items.txt", "top.txt"}));
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                R"(ERROR 解析模板失败 name=a/bad.txt error="template: a/bad.txt:1: function \"grade\" not defined")",
                R"(ERROR 解析模板失败 name=a/cycle.txt error="include cycle: a/cycle.txt -> a/cycle.txt")",
                "WARN include 文件未找到 path=missing.txt baseDir=a",
                "INFO 提示词模板加载完成 count=8",
            }));
}

struct RenderCase {
  std::string name;
  std::optional<Values> values;  // none: a null map
  std::string expected;          // the text, or the error message when `fails`
  bool fails = false;
};

// In top.txt the dashes are dropped without trimming, so the line break after the if tag stays in
// "\r\n题". With t = "填空" the first condition fails and the elif holds, but answer is not set,
// hence <no value>.
TEST(TemplateSet, RendersByNameOrFailsWithTheRenderError) {
  LogCapture quiet;
  const auto set = TemplateSet::load(kFixtures);
  const std::vector<RenderCase> cases = {
      {"a/example.txt", Values{{"x", "y"}}, "A\r\n\r\nB\r\n\r\nC"},
      {"a/example.txt", std::nullopt, "A\r\n\r\nC"},
      {"a/empty.txt", Values{{"x", "y"}}, ""},
      {"a/main.txt", Values{{"school_level", "初中"}}, "<初中>\r\n{% include \"missing.txt\" %}"},
      {"top.txt", Values{{"l", "小学"}, {"t", "计算"}, {"topic", "题"}}, "\r\n题"},
      {"top.txt", Values{{"l", "小学"}, {"t", "填空"}}, "<no value>"},
      {"top.txt", Values{{"l", "高中"}}, "-"},
      {"a/bad.txt", Values{},
       R"(渲染模板 a/bad.txt: template: no template "a/bad.txt" associated with template "")", true},
      {"a/notes.md", std::nullopt,
       R"(渲染模板 a/notes.md: template: no template "a/notes.md" associated with template "")", true},
      {"a/no_items.txt", Values{},
       R"(渲染模板 a/no_items.txt: template: a/no_items.txt:1:7: executing "a/no_items.txt" at <or>: )"
       "wrong number of args for or: want at least 1 got 0",
       true},
  };
  for (const auto& c : cases) {
    auto out = set.Render(c.name, c.values ? &*c.values : nullptr);
    if (c.fails) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().message(), c.expected);
      ASSERT_NE(out.error().cause(), nullptr);
      // The outer message must be exactly the prefix with the name, followed by the message of its
      // cause.
      EXPECT_EQ("渲染模板 " + c.name + ": " + out.error().cause()->message(), c.expected);
    } else {
      ASSERT_TRUE(out) << c.name << ": " << out.error().message();
      EXPECT_EQ(*out, c.expected) << c.name;
    }
  }
}

// Keys are sorted by use: those an action outputs are printed, those in conditions are tested.
// Included text counts too, as main.txt gets school_level only through fragment.txt. A template
// that did not compile has no keys.
TEST(TemplateSet, KeysOfACompiledTemplate) {
  LogCapture quiet;
  const auto set = TemplateSet::load(kFixtures);
  const auto keys = set.keysOf("top.txt");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->printed, (std::set<std::string>{"answer", "topic"}));
  EXPECT_EQ(keys->tested, (std::set<std::string>{"l", "t"}));
  EXPECT_EQ(set.keysOf("a/main.txt")->printed, std::set<std::string>{"school_level"});
  EXPECT_FALSE(set.keysOf("a/bad.txt"));
}

TEST(TemplateSet, SurvivesHugeAndMalformedFiles) {
  std::string unclosed;
  for (int i = 0; i < 1000; ++i) unclosed += "{% if a == \"b\" %}\r\n";
  std::string binary(1 << 20, '\xff');
  // The length is given because the bytes start with a NUL, at which a plain C string would end.
  binary.append("\0\xc3(", 3);
  const EmbeddedFile files[] = {{"unclosed.txt", unclosed}, {"binary.txt", binary}};
  LogCapture log;
  const auto set = TemplateSet::load(files);
  EXPECT_EQ(set.names(), std::vector<std::string>{"binary.txt"});
  EXPECT_EQ(set.Render("binary.txt", nullptr).value(), binary);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], R"(ERROR 解析模板失败 name=unclosed.txt error="template: unclosed.txt:101: nested deeper than 100 levels")");
}

// A file that failed to compile would be counted but not named, so equal numbers show that the
// whole embedded tree compiles. The last check needs a name that is not in that tree.
TEST(TemplateSet, CompilesEveryFileOfTheEmbeddedTree) {
  const auto set = TemplateSet::load(embedded::resources());
  const auto count = set.loadedCount();
  EXPECT_GT(count, 0u);
  EXPECT_EQ(set.names().size(), count);
  auto missing = set.Render("math/none.txt", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            R"(渲染模板 math/none.txt: template: no template "math/none.txt" associated with template "")");
}

}  // namespace
}  // namespace brisel::prompts
