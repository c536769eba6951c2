// System prompts of yuwen, history and geography, and the OCR and rewrite prompts: the values each
// reads, what each includes, how the OCR prompt follows its style, and the lines clients rely on.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tree_support.hpp"

namespace brisel::prompts::testing {
namespace {

// Renders templates from the embedded prompt tree and compares the text with exact phrases,
// positions and line breaks, while two of the tests read the raw bytes instead, where tags are
// still visible. One static table of templates and their keys drives both the key test and the
// worked-example test, so a new row joins both. The OCR tests mostly go through a helper that
// passes a style as the single value. Every text expectation is byte-exact, CR LF included, so an
// edit to a prompt file usually needs a matching edit here. The tests change no shared state and
// can run in any order.
std::string ocrPrompt(std::string_view type) {
  return render("ocr/system.txt", Values{{"ocr_type", std::string(type)}});
}

// Each row holds the name, then the keys the template prints, then the keys it only tests in
// conditions. The OCR system prompt chooses sections by ocr_type but never prints it, so the key
// stands in the last column alone.
const std::vector<Reads>& readsTable() {
  static const std::vector<Reads> table = {
      {"yuwen/topic_format_system.txt", {}, {}},
      {"yuwen/topic_answer_system.txt", {"exp_con"}, {}},
      {"yuwen/topic_analysis_system.txt", {"exp_con"}, {}},
      {"yuwen/topic_complete_system.txt", {}, {}},
      {"history/topic_format_system.txt", {}, {}},
      {"history/topic_answer_system.txt", {"exp_con"}, {}},
      {"history/topic_analysis_system.txt", {"exp_con"}, {}},
      {"history/topic_complete_system.txt", {}, {}},
      {"geography/topic_format_system.txt", {}, {}},
      {"geography/topic_answer_system.txt", {"exp_con"}, {}},
      {"geography/topic_analysis_system.txt", {"exp_con"}, {}},
      {"geography/topic_complete_system.txt", {}, {}},
      {"ocr/system.txt", {}, {"ocr_type"}},
      {"ocr/zyb.txt", {}, {}},
      {"ocr/user.txt", {}, {}},
      {"rewrite/system.txt", {}, {}},
      {"rewrite/math_format.txt", {}, {}},
  };
  return table;
}

using TreeOcrRewrite = TreeTest;

TEST_F(TreeOcrRewrite, TemplatesReadOnlyTheirKeys) {
  for (const auto& row : readsTable()) {
    SCOPED_TRACE(row.name);
    // Both key sets are compared for equality, so a key the template gains fails the row just as a
    // key it loses does.
    EXPECT_TRUE(readsExactly(row));

    // The solve values hold no ocr_type, so the OCR system prompt is rendered here without a
    // style; its styles have their own tests further down.
    const std::string text = render(row.name, solveValues());
    EXPECT_FALSE(contains(text, "{%")) << "tag left unconverted";
    EXPECT_FALSE(contains(text, "{{"));
    EXPECT_FALSE(contains(text, "<no value>"));
  }
}

// Works on the embedded bytes because rendering could hide a stray tab or tag. The empty OCR user
// prompt is left out of the table, as it could not meet the demand for at least one CR LF.
TEST_F(TreeOcrRewrite, FilesKeepCrLfWithoutTabsOrByteOrderMark) {
  struct Source {
    std::string_view name;
    bool tagFree;
  };
  const Source sources[] = {
      {"yuwen/topic_format_system.txt", true},     {"yuwen/topic_answer_system.txt", false},
      {"yuwen/topic_analysis_system.txt", false},  {"yuwen/topic_complete_system.txt", true},
      {"history/topic_format_system.txt", true},   {"history/topic_answer_system.txt", false},
      {"history/topic_analysis_system.txt", false}, {"history/topic_complete_system.txt", true},
      {"geography/topic_format_system.txt", true}, {"geography/topic_answer_system.txt", false},
      {"geography/topic_analysis_system.txt", false}, {"geography/topic_complete_system.txt", true},
      {"ocr/system.txt", false},                   {"ocr/zyb.txt", true},
      {"rewrite/system.txt", false},               {"rewrite/math_format.txt", true},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    const auto bytes = rawFile(source.name);
    // Stops the whole test when a file is missing, since the lines below dereference the optional.
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(keepsCrLfWithoutTabsOrByteOrderMark(*bytes));
    // The helper only compares the counts of CR, LF and CR LF, and 0, 0 and 0 agree, so a file
    // without any line break would pass it.
    EXPECT_GT(countOf(*bytes, kCrLf), 0);
    // A false flag demands nothing: such a file may hold tags, but no check here insists on them.
    if (source.tagFree) {
      EXPECT_EQ(bytes->find("{%"), std::string_view::npos);
      EXPECT_EQ(bytes->find("{{"), std::string_view::npos);
    }
  }
  const auto ocrUser = rawFile("ocr/user.txt");
  ASSERT_TRUE(ocrUser.has_value());
  EXPECT_TRUE(ocrUser->empty());
  // A failed render returns an empty string too, but render records that failure itself, so it
  // cannot pass for an empty prompt.
  EXPECT_EQ(render("ocr/user.txt", nullptr), "");
}

TEST_F(TreeOcrRewrite, OcrTagsAllOpenWithADash) {
  const auto bytes = rawFile("ocr/system.txt");
  ASSERT_TRUE(bytes.has_value());
  std::size_t tags = 0;
  // Resumes two characters on, just past the opener it found, so each tag is counted once.
  for (auto at = bytes->find("{%"); at != std::string_view::npos; at = bytes->find("{%", at + 2)) {
    ++tags;
    EXPECT_EQ(bytes->substr(at, 3), "{%-") << "at " << at;
  }
  // Without this a file that lost all its tags would pass, because the loop body would never run.
  EXPECT_GT(tags, 0u);
}

TEST_F(TreeOcrRewrite, SubjectPromptsEndWithTheWorkedExampleOnALineOfItsOwn) {
  for (const auto& row : readsTable()) {
    // Picks the six answer and analysis prompts of the three subjects. The helper looks for the
    // marker that solveValues passes as exp_con, so rendering with other values would fail it.
    if (!row.printed.contains("exp_con")) continue;
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(endsWithTheExampleOnALineOfItsOwn(render(row.name, solveValues())));
  }
}

TEST_F(TreeOcrRewrite, SubjectPromptsOpenWithARoleHeadingOrAPlainParagraph) {
  struct Opening {
    std::string_view name;
    std::string_view prefix;
    bool plain;  // no Markdown heading anywhere
  };
  const Opening cases[] = {
      {"yuwen/topic_format_system.txt", "# Role: 资深语文教师", false},
      {"yuwen/topic_answer_system.txt", "# Role: 资深语文教师", false},
      {"yuwen/topic_analysis_system.txt", "# Role: 资深语文教师", false},
      {"yuwen/topic_complete_system.txt", "你是一位经验丰富的语文教师", true},
      {"history/topic_format_system.txt", "你是一位经验丰富的历史教师", true},
      {"history/topic_answer_system.txt", "# Role: 资深历史教师", false},
      {"history/topic_analysis_system.txt", "# Role: 资深历史教师", false},
      {"history/topic_complete_system.txt", "你是一位经验丰富的历史教师", true},
      {"geography/topic_format_system.txt", "你是一位经验丰富的地理教师", true},
      {"geography/topic_answer_system.txt", "# Role: 资深地理教师", false},
      {"geography/topic_analysis_system.txt", "# Role: 资深地理教师", false},
      {"geography/topic_complete_system.txt", "你是一位经验丰富的地理教师", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = render(c.name, solveValues());
    EXPECT_TRUE(text.starts_with(c.prefix));
    if (c.plain) {
      // Looks for a heading on the second line or later; the first line has no CR LF before it and
      // is covered by the prefix check.
      EXPECT_FALSE(contains(text, "\r\n#")) << "heading in a plain-paragraph prompt";
    }
  }
}

TEST_F(TreeOcrRewrite, SubjectPromptsDemandTheirClosingLinesAndSeparators) {
  // After the name come the phrases that must appear, then those that must not. The answer prompts
  // forbid the bare words of the conclusion, so any sentence built on them fails, while the
  // analysis prompts require the full closing sentence. The history answer prompt must also lack
  // the separator rule that its yuwen and geography counterparts carry.
  const Phrases cases[] = {
      {"yuwen/topic_format_system.txt", {"中文括号“（”“）”", "“（  ）”"}, {"综上所述"}},
      {"yuwen/topic_answer_system.txt", {"用“；”隔开", "（答案不唯一）", "中文括号“（ ）”"}, {"综上所述"}},
      {"yuwen/topic_analysis_system.txt",
       {"以“本题考查xxx。”开头", "“综上所述，故答案为：”", "用“；”隔开", "（答案不唯一）", "中文括号“（ ）”"},
       {}},
      {"history/topic_answer_system.txt", {"（答案不唯一）", "中文括号“（ ）”"}, {"用“；”隔开", "综上所述"}},
      {"history/topic_analysis_system.txt",
       {"“综上所述，故答案为：”", "用“；”隔开", "（答案不唯一）", "中文括号“（ ）”"},
       {}},
      {"geography/topic_answer_system.txt", {"用“；”隔开", "（答案不唯一）", "中文括号“（ ）”"}, {"综上所述"}},
      {"geography/topic_analysis_system.txt",
       {"“综上所述，故答案为：”", "用“；”隔开", "（答案不唯一）", "中文括号“（ ）”"},
       {}},
  };
  for (const auto& c : cases) EXPECT_TRUE(holdsItsPhrases(c));
}

// The demonstrations must show what their rules demand: a right output that follows the rule and a
// wrong output that breaks it.
TEST_F(TreeOcrRewrite, DemonstrationsFollowTheirOwnRules) {
  constexpr std::string_view right = "正确输出：\r\n<输出>\r\n";
  constexpr std::string_view wrong = "错误输出：\r\n<输出>\r\n";
  // Returns what stands between the first occurrence of the marker and the next closing output
  // tag. It uses EXPECT because a fatal assertion cannot be used in a lambda that returns a value.
  auto block = [](const std::string& text, std::string_view marker) {
    const auto start = text.find(marker);
    EXPECT_NE(start, std::string::npos) << marker;
    // Adding the marker size to npos would wrap round to a small offset and cut out unrelated
    // text.
    if (start == std::string::npos) return std::string();
    const auto body = start + marker.size();
    // If the closing tag is missing, the length becomes huge and substr clamps it to the end of
    // the text, so the block is then the whole remainder.
    return text.substr(body, text.find("</输出>", body) - body);
  };

  const std::string format = render("yuwen/topic_format_system.txt", solveValues());
  EXPECT_TRUE(block(format, wrong).starts_with("第一部分 积累与运用\r\n"));
  EXPECT_TRUE(block(format, right).starts_with("1.下列词语中没有错别字的一项是（  ）\r\n"));
  // Rejects the ASCII bracket; the full-width one expected on the line above is a different
  // character.
  EXPECT_FALSE(contains(block(format, right), "("));

  struct Analysis {
    std::string_view name;
    std::string_view closing;
  };
  const Analysis analyses[] = {
      {"yuwen/topic_analysis_system.txt", "\r\n综上所述，故答案为：B。\r\n"},
      {"history/topic_analysis_system.txt", "\r\n综上所述，故答案为：C。\r\n"},
      {"geography/topic_analysis_system.txt", "\r\n综上所述，故答案为：B。\r\n"},
  };
  for (const auto& analysis : analyses) {
    SCOPED_TRACE(analysis.name);
    const std::string text = render(analysis.name, solveValues());
    EXPECT_TRUE(block(text, wrong).starts_with("分析："));
    const std::string good = block(text, right);
    EXPECT_TRUE(good.starts_with("本题考查"));
    // The block runs right up to the closing tag, so the two CR LF in the expected ending prove
    // that the conclusion has a line to itself and the tag starts a new one.
    EXPECT_TRUE(good.ends_with(analysis.closing));
  }
}

TEST_F(TreeOcrRewrite, OcrPromptHoldsTheSectionsOfItsStyle) {
  constexpr std::string_view kMath = "\r\n## 数学公式规范\r\n";
  constexpr std::string_view kCk2 = "\r\n## CK2 格式规范\r\n";
  constexpr std::string_view kLatex = "\r\n## LaTeX 格式规范\r\n";
  constexpr std::string_view kHtml = "\r\n## HTML 样式标注规范\r\n";
  const std::vector<std::string_view> styleSections = {kMath, kCk2, kLatex, kHtml};

  struct Style {
    std::string_view type;
    std::string_view roleLine;
    std::string_view section;  // the one style section the prompt holds
    std::string_view output;   // its first output line
  };
  // The last two rows pin the fallback: zyb has a template of its own and gets no section here,
  // and LaTeX shows that styles are matched by case. Both must look like the empty style.
  const Style styles[] = {
      {"", "# Role: 专业的图片识别助手", kMath, "- 输出纯文本。\r\n"},
      {"only_topic", "# Role: 专业的图片题目题干识别助手", kMath, "- 输出纯文本。\r\n"},
      {"ck2", "# Role: 专业的图片数学内容识别助手", kCk2, "- 每一行末尾都加上“</p>”。\r\n- 所有公式用“$$”包裹。\r\n"},
      {"latex", "# Role: 专业的图片识别助手", kLatex, "- 输出 LaTeX 格式的文本"},
      {"html", "# Role: 专业的图片识别助手", kHtml, "- 输出纯文本，其中可以包含上述 HTML 样式标注。\r\n"},
      {"zyb", "# Role: 专业的图片识别助手", kMath, "- 输出纯文本。\r\n"},
      {"LaTeX", "# Role: 专业的图片识别助手", kMath, "- 输出纯文本。\r\n"},
  };
  for (const auto& style : styles) {
    SCOPED_TRACE(style.type);
    const std::string text = ocrPrompt(style.type);
    EXPECT_EQ(firstLine(text), style.roleLine);
    // Demands one section and forbids the other three: for ck2, only the CK2 heading may be found.
    for (auto section : styleSections) EXPECT_EQ(contains(text, section), section == style.section) << section;

    const auto goals = text.find("\r\n## 目标\r\n");
    const auto limits = text.find("\r\n## 约束\r\n");
    const auto section = text.find(style.section);
    const auto outputs = text.find("\r\n## 输出要求\r\n");
    ASSERT_NE(outputs, std::string::npos);
    // npos is the largest value, so with outputs known to be found, this rising chain also proves
    // that the other three headings exist.
    EXPECT_LT(goals, limits);
    EXPECT_LT(limits, section);
    EXPECT_LT(section, outputs);
    // The expected line must follow the heading directly. The heading with its line breaks takes
    // 19 bytes in UTF-8, so the first match has to be at outputs + 19.
    EXPECT_EQ(text.find(style.output, outputs), outputs + std::string_view("\r\n## 输出要求\r\n").size());
    EXPECT_TRUE(text.ends_with("- 不使用 Markdown，不加任何解释、标题或说明，直接输出识别结果。\r\n"));
  }
}

TEST_F(TreeOcrRewrite, OcrStylesOutsideTheTestedOnesRenderLikeTheDefault) {
  const std::string plain = ocrPrompt("");
  // No values, an empty map and an empty ocr_type must all give the same prompt; the style with a
  // trailing space below shows that values are not trimmed before matching.
  EXPECT_EQ(render("ocr/system.txt", nullptr), plain);
  EXPECT_EQ(render("ocr/system.txt", Values{}), plain);
  EXPECT_EQ(ocrPrompt("unknown"), plain);
  EXPECT_EQ(ocrPrompt("ck2 "), plain);

  std::string onlyTopic = ocrPrompt("only_topic");
  const auto roleEnd = onlyTopic.find("\r\n");
  // Role lines differ in length, so the first line is swapped for the default one and everything
  // after it is then compared byte for byte.
  onlyTopic.replace(0, roleEnd, firstLine(plain));
  EXPECT_EQ(onlyTopic, plain) << "only_topic differs beyond its role line";
}

TEST_F(TreeOcrRewrite, TagFreePromptsIgnoreTheirValues) {
  // One value looks like a tag itself, so the comparison would also show a value that found its
  // way into the text.
  const Values any = {{"ocr_type", "ck2"}, {"school_level", "小学"}, {"exp_con", "{{ x }}"}, {"item", "topic_answer"}};
  for (std::string_view name : {"ocr/zyb.txt", "rewrite/system.txt"}) {
    SCOPED_TRACE(name);
    const std::string text = render(name, nullptr);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(render(name, any), text);
    EXPECT_EQ(render(name, Values{}), text);
  }
}

TEST_F(TreeOcrRewrite, RewritePromptCarriesTheFormulaRulesInItsFormulaSection) {
  const std::string rules = render("rewrite/math_format.txt", nullptr);
  const std::string text = render("rewrite/system.txt", nullptr);
  const std::string section = "\r\n## 公式规范\r\n所有数学表达式一律改写为标准 LaTeX，遵守以下规则：\r\n";
  const auto at = text.find(section);
  ASSERT_NE(at, std::string::npos);
  // Compares the included rules at their exact place, and the next check wants the following
  // heading right behind them, so nothing can slip in on either side.
  EXPECT_EQ(text.substr(at + section.size(), rules.size()), rules);
  EXPECT_TRUE(text.substr(at + section.size() + rules.size()).starts_with("\r\n## 版式要求\r\n"));

  EXPECT_TRUE(rules.starts_with("1. "));
  // Rule 1 opens the text and has no line break before it, so the search starts at 2. With 9 ruled
  // out below, the list must hold the numbers 1 to 8.
  for (int number = 2; number <= 8; ++number) {
    EXPECT_TRUE(contains(rules, "\r\n" + std::to_string(number) + ". ")) << number;
  }
  EXPECT_FALSE(contains(rules, "\r\n9. "));
  EXPECT_FALSE(contains(rules, "小学")) << "the stage section belongs to the mathematics rules only";
}

}  // namespace
}  // namespace brisel::prompts::testing
