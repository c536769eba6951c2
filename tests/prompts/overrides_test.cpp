// User overrides of built-in templates: what replaces what, which fall back to the built-in
// file, and how their faults are told (in Chinese, on the line of the file as written).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompts/overrides.hpp"
#include "prompts/template_set.hpp"
#include "support/log_capture.hpp"

namespace brisel::prompts {
namespace {

using testing::LogCapture;

// A fragment of three lines, a template that includes it, and a leaf.
const EmbeddedFile kTree[] = {
    {"s/main.txt", "head\r\n{% include \"part.txt\" %}\r\n{{ x }}"},
    {"s/part.txt", "P1\r\nP2\r\nP3"},
    {"s/leaf.txt", "L {{ x }}"},
};
const Values kValues = {{"x", "X"}};

Overrides overridesOf(std::vector<std::pair<std::string, std::string>> texts) {
  Overrides out;
  for (auto& [name, text] : texts) out.emplace(name, Override{std::move(text), "/cfg/prompts/" + name});
  return out;
}

std::string rendered(const TemplateSet& set, std::string_view name) {
  auto text = set.Render(name, kValues);
  return text ? *text : "error: " + text.error().message();
}

TEST(Overrides, ReplaceLeavesAndIncludedFilesForEveryUse) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> overrides;
    std::string main;
    std::string leaf;
    std::vector<Origin> origins;  // of main, part, leaf
  };
  const std::vector<Case> cases = {
      {{}, "head\r\nP1\r\nP2\r\nP3\r\nX", "L X", {Origin::builtin, Origin::builtin, Origin::builtin}},
      {{{"s/leaf.txt", "new {{ x }}"}}, "head\r\nP1\r\nP2\r\nP3\r\nX", "new X",
       {Origin::builtin, Origin::builtin, Origin::override}},
      {{{"s/part.txt", "Q{{ x }}"}}, "head\r\nQX\r\nX", "L X", {Origin::builtin, Origin::override, Origin::builtin}},
      {{{"s/main.txt", "[{% include \"part.txt\" %}]"}, {"s/part.txt", "Q"}}, "[Q]", "L X",
       {Origin::override, Origin::override, Origin::builtin}},
      // Names outside the tree are not templates of the set.
      {{{"s/other.txt", "O"}}, "head\r\nP1\r\nP2\r\nP3\r\nX", "L X",
       {Origin::builtin, Origin::builtin, Origin::builtin}},
  };
  for (const auto& c : cases) {
    LogCapture quiet;
    const auto set = TemplateSet::load(kTree, overridesOf(c.overrides));
    SCOPED_TRACE(c.main);
    EXPECT_EQ(rendered(set, "s/main.txt"), c.main);
    EXPECT_EQ(rendered(set, "s/leaf.txt"), c.leaf);
    EXPECT_EQ((std::vector<Origin>{set.originOf("s/main.txt"), set.originOf("s/part.txt"), set.originOf("s/leaf.txt")}),
              c.origins);
    EXPECT_EQ(set.names(), (std::vector<std::string>{"s/leaf.txt", "s/main.txt", "s/part.txt"}));
  }
}

TEST(Overrides, OneThatDoesNotCompileLeavesTheBuiltInFileInUseAndIsWarnedAbout) {
  struct Case {
    std::string name;
    std::string text;
    std::string fault;  // as ListPrompts and SavePrompt tell it
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"s/leaf.txt", "a\r\nb\r\n{% if x == \"1\" %}\r\nc", "第 3 行: 未闭合的 {{if}}",
       R"(WARN 提示词覆盖文件无效，改用内置模板 file=/cfg/prompts/s/leaf.txt line=3 error="未闭合的 {{if}}")"},
      // The three lines the include brings count as the one line of its tag.
      {"s/main.txt", "{% include \"part.txt\" %}\r\nx\r\n{% endif %}", "第 3 行: 多余的 {{end}}",
       R"(WARN 提示词覆盖文件无效，改用内置模板 file=/cfg/prompts/s/main.txt line=3 error="多余的 {{end}}")"},
      {"s/main.txt", "a\r\n{% include \"main.txt\" %}", "第 2 行: include 循环: s/main.txt -> s/main.txt",
       R"(WARN 提示词覆盖文件无效，改用内置模板 file=/cfg/prompts/s/main.txt line=2 error="include 循环: s/main.txt -> s/main.txt")"},
      {"s/part.txt", "P\r\n{{ .x", "第 2 行: 未闭合的 {{ }}",
       R"(WARN 提示词覆盖文件无效，改用内置模板 file=/cfg/prompts/s/part.txt line=2 error="未闭合的 {{ }}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    const auto set = TemplateSet::load(kTree, overridesOf({{c.name, c.text}}));
    EXPECT_EQ(set.originOf(c.name), Origin::broken);
    ASSERT_NE(set.faultOf(c.name), nullptr);
    EXPECT_EQ(set.faultOf(c.name)->text(), c.fault);
    EXPECT_EQ(rendered(set, "s/main.txt"), "head\r\nP1\r\nP2\r\nP3\r\nX");
    EXPECT_EQ(rendered(set, "s/leaf.txt"), "L X");
    EXPECT_TRUE(log.matching("WARN").empty()) << "only when asked";
    set.warnBrokenOverrides();
    EXPECT_EQ(log.matching("WARN"), std::vector<std::string>{c.warning});
  }
}

// An override that compiles only with another override's text falls back when that one does.
TEST(Overrides, FallingBackCanBreakAnOverrideThatIncludesIt) {
  LogCapture quiet;
  const auto set = TemplateSet::load(kTree, overridesOf({{"s/main.txt", "{% include \"part.txt\" %}{% endif %}"},
                                                          {"s/part.txt", "{% if x == \"X\" %}"},
                                                          {"s/leaf.txt", "ok"}}));
  EXPECT_EQ(set.faultOf("s/part.txt")->text(), "第 1 行: 未闭合的 {{if}}");
  EXPECT_EQ(set.faultOf("s/main.txt")->text(), "第 1 行: 多余的 {{end}}");
  EXPECT_EQ(rendered(set, "s/main.txt"), "head\r\nP1\r\nP2\r\nP3\r\nX");
  EXPECT_EQ(set.originOf("s/leaf.txt"), Origin::override);
  EXPECT_EQ(rendered(set, "s/leaf.txt"), "ok");
}

TEST(Overrides, CompileFaultsInTheEditorsWords) {
  // nest/x.txt names part.txt below its own folder, where it is not: the tag comes out as written
  // and the rescan of the outer text finds it below the outer folder.
  const RawTexts raw = {{"s/part.txt", "P1\r\nP2\r\nP3"},
                        {"s/nest/x.txt", "N1\r\n{% include \"part.txt\" %}\r\nN3"}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{{ .x", "第 1 行: 未闭合的 {{ }}"},
      {"a\r\n{% else %}", "第 2 行: 多余的 {{else}}"},
      {"{% if x == \"a\" %}{% else %}{% else %}{% endif %}", "第 1 行: 同一个 {{if}} 中 {{else}} 之后又出现 {{else}}"},
      {"{{ }}", "第 1 行: {{ }} 中缺少内容"},
      {"{% if grade == 3 %}x{% endif %}", "第 1 行: 未定义的函数 \"grade\""},
      {"{{ range }}", "第 1 行: 不支持的关键字 \"range\""},
      {"{{ .x ! }}", "第 1 行: 动作中出现意外的字符 \"!\""},
      {"{{ if eq .x \"a\" }}{{ end .y }}", "第 1 行: {{end}}中出现意外的 \".y\""},
      {"{{ eq if }}", "第 1 行: 操作数中出现意外的 \"if\""},
      {"\r\n{{ \"abc }}", "第 2 行: 未闭合的字符串"},
      {"{{ (eq .x \"a\" }}", "第 1 行: 未闭合的左括号"},
      {"{{ .x ) }}", "第 1 行: 多余的右括号"},
      {"{{ .x .y }}", "第 1 行: .x 不是函数，不能带参数"},
      // Lines after an include count in the file as written.
      {"{% include \"part.txt\" %}\r\n\r\n{% end %}", "第 3 行: 多余的 {{end}}"},
      {"{% include \"part.txt\" %}{% include \"part.txt\" %}\r\n{{ .x", "第 2 行: 未闭合的 {{ }}"},
      {"{% include \"nest/x.txt\" %}\r\n{{ .x", "第 2 行: 未闭合的 {{ }}"},
      {"a\r\n{% include \"nest/x.txt\" %}{% end %}", "第 2 行: 多余的 {{end}}"},
  };
  LogCapture quiet;
  for (const auto& [text, fault] : cases) {
    auto compiled = compileOverride("s/t.txt", text, raw);
    ASSERT_FALSE(compiled) << text;
    EXPECT_EQ(compiled.error().text(), fault) << text;
  }
}

}  // namespace
}  // namespace brisel::prompts
