// System prompts of mathematics and physics and their fragments: the values each reads, which
// variant the site selects, the rules that follow school stage and question type, and demonstrations
// that obey the rules they illustrate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tree_support.hpp"

namespace brisel::prompts::testing {
namespace {

// Renders the math and physics prompts over combinations of site, school stage and question type
// and looks for marker phrases that belong to one variant or section. The local render() turns
// those three choices into request values for the shared one. Demonstrations are checked in steps:
// rightOutputs() cuts them out of a prompt, splitLines() divides them, formulae() extracts the
// text between dollar signs and formulaFault() judges it. The helpers that return views point into
// the caller's text, which must outlive them.
constexpr std::string_view kAnswer = "math/topic_answer_system.txt";
constexpr std::string_view kAnalysis = "math/topic_analysis_system.txt";
constexpr std::string_view kFormat = "math/topic_format_system.txt";
constexpr std::string_view kPhysicsAnalysis = "physics/topic_analysis_system.txt";

// Phrases that mark one part of a rendered prompt.
constexpr std::string_view kBcAnswerMark = "【答案】:";           // bc answer variant
// Present in the analysis prompt for "bc" and "bc-no-cot" and absent for other sites, so it tells
// which variant was included.
constexpr std::string_view kBcHintPattern = "本题考查有XXX问题";  // bc analysis variant
constexpr std::string_view kDefaultAnswerRules = "## 解题规则";
constexpr std::string_view kDefaultAnalysisRules = "## 计算书写";
constexpr std::string_view kBecauseRule = "表示“因为”";
// The line breaks at both ends make the phrase match a complete heading line, not a mention inside
// a sentence. The next constant works the same way.
constexpr std::string_view kPrimarySection = "\r\n5. 小学递等式\r\n";
constexpr std::string_view kConsistencySection = "\r\n6. 格式统一\r\n";
constexpr std::string_view kDemoHeading = "### 示例：";

// "bd" stands for the default variant; the other two select the bc variant of the math prompts.
const std::vector<std::string_view> kSites = {"bd", "bc", "bc-no-cot"};
const std::vector<std::string_view> kStages = {"小学", "初中", "高中"};
// Every type a template tests, plus two it does not (one of them a catalogue type).
const std::vector<std::string_view> kTypes = {"问答", "单选", "填空", "判断", "计算题",
                                              "解方程", "证明题", "简便计算", ""};

// The prompt the solve service builds for a site, school stage and question type.
std::string render(std::string_view name, std::string_view site, std::string_view schoolLevel,
                   std::string_view topicType) {
  // The qualified name is needed: this overload hides the shared render() of the enclosing
  // namespace. Here testing means brisel::prompts::testing, not the global namespace of
  // GoogleTest.
  return testing::render(name, solveValues({.site = site, .schoolLevel = schoolLevel, .topicType = topicType}));
}

// Text that ends with a line break yields a final empty entry: "a\r\nb\r\n" gives "a", "b" and "".
// Callers rely on this when they take the entry before the last as the closing line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto end = text.find(kCrLf, start);
    // On the last line end is npos, so the length is far too large, and substr() cuts it to what
    // is left.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + kCrLf.size();
  }
}

const std::vector<Reads>& readsTable() {
  // The math answer and analysis prompts test site to choose a variant, whereas the bc files do
  // not test it. The math analysis row has no exp_con, unlike the physics one, which agrees with
  // the test that the worked example stays out of it.
  static const std::vector<Reads> table = {
      {"math/topic_answer_system.txt", {"school_level", "exp_con"}, {"site", "school_level", "topic_type"}},
      {"math/topic_analysis_system.txt", {"school_level"}, {"site", "school_level", "topic_type"}},
      {"math/bc_topic_answer_system.txt", {"school_level"}, {"school_level", "topic_type"}},
      {"math/bc_topic_analysis_system.txt", {"school_level"}, {"school_level", "topic_type"}},
      {"math/topic_format_system.txt", {"school_level"}, {"school_level"}},
      {"math/topic_complete_system.txt", {"school_level"}, {}},
      {"math/math_format.txt", {}, {"school_level"}},
      {"math/prohibit.txt", {"school_level"}, {}},
      {"physics/prohibit.txt", {"school_level"}, {}},
      {"physics/physics_format.txt", {}, {}},
      {"physics/topic_answer_system.txt", {"school_level", "exp_con"}, {}},
      {"physics/topic_analysis_system.txt", {"school_level", "exp_con"}, {"topic_type"}},
      {"physics/topic_format_system.txt", {"exp_con"}, {}},
      {"physics/topic_complete_system.txt", {"exp_con"}, {}},
  };
  return table;
}

// The demonstration outputs a prompt shows as right: every <输出> block not introduced as wrong.
std::vector<std::string> rightOutputs(const std::string& text) {
  constexpr std::string_view open = "<输出>\r\n";
  constexpr std::string_view close = "</输出>";
  constexpr std::string_view wrongLead = "错误输出：\r\n";
  std::vector<std::string> outputs;
  // The search resumes after the opening tag, and the continue below also passes through this
  // step, so a skipped block cannot be found again.
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + open.size())) {
    // Looks at the bytes directly before the tag. The size check comes first because the
    // subtraction is unsigned and would wrap around for a tag near the start of the text.
    if (at >= wrongLead.size() && text.compare(at - wrongLead.size(), wrongLead.size(), wrongLead) == 0) continue;
    const auto body = at + open.size();
    const auto end = text.find(close, body);
    // A function that returns a value cannot use ASSERT, so the loop goes on after a failure. With
    // end at npos the next line takes the rest of the text.
    EXPECT_NE(end, std::string::npos) << "unclosed demonstration output";
    outputs.push_back(text.substr(body, end - body));
  }
  return outputs;
}

// Formulae of one line: the text between each pair of "$".
std::vector<std::string_view> formulae(std::string_view line) {
  std::vector<std::string_view> found;
  for (auto open = line.find('$'); open != std::string_view::npos;) {
    const auto close = line.find('$', open + 1);
    // A dollar sign without a partner ends the search, and the text after it is not treated as a
    // formula.
    if (close == std::string_view::npos) break;
    found.push_back(line.substr(open + 1, close - open - 1));
    // Continues behind the closing sign, which would otherwise be read as the next opening one:
    // "$a$ and $b$" gives "a" and "b", not " and ".
    open = line.find('$', close + 1);
  }
  return found;
}

// What the formula rules demand of a written formula; empty when it complies.
std::string formulaFault(std::string_view formula) {
  // The cast matters where char is signed: UTF-8 bytes of Chinese text would then be negative and
  // never reach 0x80.
  if (std::ranges::any_of(formula, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return "non-ASCII text inside a formula";
  }
  // "x = 3" passes, while "x = 1 + 2 = 3" fails; a longer computation has to be spread over
  // several formulae.
  if (countOf(formula, "=") > 1) return "chained equality";
  for (std::string_view bare : {"\\leq", "\\geq"}) {
    for (auto at = formula.find(bare); at != std::string_view::npos; at = formula.find(bare, at + 1)) {
      // "\\leqslant" passes because "slant" follows "\\leq" directly. A bare "\\leq 5" fails, as
      // does one at the very end, where substr() returns an empty view.
      if (formula.substr(at + bare.size(), 5) != "slant") return "\\leq or \\geq instead of the slanted form";
    }
  }
  // Minus is not in the list, so a sign as in "-3" needs no spaces.
  for (std::string_view op : {"=", "+", "<", ">", "\\times", "\\div", "\\leqslant", "\\geqslant"}) {
    for (auto at = formula.find(op); at != std::string_view::npos; at = formula.find(op, at + op.size())) {
      const bool leading = at == 0 && op == "=";  // a continued computation line starts with "="
      const bool spaceBefore = leading || (at > 0 && formula[at - 1] == ' ');
      // An operator at the end of the formula fails because no character follows it. "= 12" passes
      // through the leading case, "+ 12" fails for lack of a space before it, and "a=b" fails on
      // both sides.
      const bool spaceAfter = at + op.size() < formula.size() && formula[at + op.size()] == ' ';
      if (!spaceBefore || !spaceAfter) return "operator " + std::string(op) + " without a space on each side";
    }
  }
  return "";
}

using MathPhysicsSystemPrompts = TreeTest;

TEST_F(MathPhysicsSystemPrompts, ReadOnlyTheirKeysAndRenderCompletely) {
  for (const auto& row : readsTable()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(readsExactly(row));

    // The variants and stages bring in different includes and branches, so a tag left in one of
    // them would not show in a single rendering.
    for (auto site : kSites) {
      for (auto stage : kStages) {
        const std::string text = render(row.name, site, stage, "问答");
        EXPECT_FALSE(contains(text, "{%")) << "tag or include left unconverted";
        EXPECT_FALSE(contains(text, "{{"));
        EXPECT_FALSE(contains(text, "<no value>"));
      }
    }
  }
}

TEST_F(MathPhysicsSystemPrompts, FilesKeepCrLfWithoutTabsOrByteOrderMark) {
  for (const auto& row : readsTable()) {
    SCOPED_TRACE(row.name);
    const auto bytes = rawFile(row.name);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(keepsCrLfWithoutTabsOrByteOrderMark(*bytes));
    // Demands at least one line break in the stored file, which the check above does not ask for
    // by name.
    EXPECT_GT(countOf(*bytes, kCrLf), 0);
  }
  // The optional can be dereferenced here because this file is in the table, and the ASSERT in the
  // loop has already ended the test if it was absent.
  EXPECT_TRUE(rawFile("math/prohibit.txt")->starts_with(kCrLf)) << "the prohibitions open with an empty line";
}

TEST_F(MathPhysicsSystemPrompts, PromptsOpenWithTheirRoleLineAndEndAsTheirExampleDemands) {
  struct Shape {
    std::string_view name;
    std::string_view rolePrefix;
    bool namesStage;
    // Without a value, the test requires the opposite: the worked example must not appear anywhere
    // in the prompt.
    std::optional<std::string> ending;  // the exact end, where the prompt ends with the example
  };
  const std::string exampleLine = std::string(kCrLf) + std::string(kExample);
  // The physics format and complete prompts end with one space after the example, and that space
  // is part of the expected text. The math analysis role line is matched without the colon that
  // the others have.
  const Shape shapes[] = {
      {"math/topic_answer_system.txt", "# Role: ", true, exampleLine},
      {"math/topic_analysis_system.txt", "# Role ", true, std::nullopt},
      {"math/topic_format_system.txt", "# Role: ", false, std::nullopt},
      {"math/topic_complete_system.txt", "# Role: ", true, std::nullopt},
      {"physics/topic_answer_system.txt", "# Role: ", true, exampleLine},
      {"physics/topic_analysis_system.txt", "# Role: ", true, exampleLine},
      {"physics/topic_format_system.txt", "# Role: ", false, exampleLine + " "},
      {"physics/topic_complete_system.txt", "# Role: ", false, exampleLine + " "},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = render(shape.name, "bd", "高中", "单选");
    const auto roleLine = firstLine(text);
    EXPECT_TRUE(roleLine.starts_with(shape.rolePrefix));
    EXPECT_EQ(contains(roleLine, "高中"), shape.namesStage);
    if (shape.ending) {
      EXPECT_TRUE(text.ends_with(*shape.ending));
      // ends_with() alone would accept a prompt that shows the example a second time further up.
      EXPECT_EQ(countOf(text, kExample), 1);
    } else {
      EXPECT_FALSE(contains(text, kExample));
    }
  }
}

TEST_F(MathPhysicsSystemPrompts, SiteSelectsTheVariant) {
  struct Case {
    std::string_view name;
    std::string_view site;
    std::string_view presentMark;
    std::string_view absentMark;
    bool carriesExample;
  };
  // The site is compared exactly: "BC" in capitals and an unknown site both get the default
  // variant. The bc variant of the answer prompt also drops the worked example.
  const Case cases[] = {
      {kAnswer, "bd", kDefaultAnswerRules, kBcAnswerMark, true},
      {kAnswer, "other-site", kDefaultAnswerRules, kBcAnswerMark, true},
      {kAnswer, "BC", kDefaultAnswerRules, kBcAnswerMark, true},
      {kAnswer, "bc", kBcAnswerMark, kDefaultAnswerRules, false},
      {kAnswer, "bc-no-cot", kBcAnswerMark, kDefaultAnswerRules, false},
      {kAnalysis, "bd", kDefaultAnalysisRules, kBcHintPattern, false},
      {kAnalysis, "bc", kBcHintPattern, kDefaultAnalysisRules, false},
      {kAnalysis, "bc-no-cot", kBcHintPattern, kDefaultAnalysisRules, false},
  };
  for (const auto& c : cases) {
    for (auto type : {"问答", "计算题"}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(c.site) + " " + type);
      const std::string text = render(c.name, c.site, "初中", type);
      EXPECT_TRUE(text.starts_with("# Role")) << "the bc text follows the including prompt's role line";
      // More than one role line would mean that the included bc text brings its own and the model
      // is given two roles.
      EXPECT_EQ(countOf(text, "# Role"), 1);
      EXPECT_TRUE(contains(text, c.presentMark));
      EXPECT_FALSE(contains(text, c.absentMark));
      EXPECT_EQ(contains(text, kExample), c.carriesExample);
    }
  }
  for (auto name : {kAnswer, kAnalysis}) {
    for (auto stage : kStages) {
      // The system prompts do not tell the two bc sites apart, although the math and physics
      // answer user templates do.
      EXPECT_EQ(render(name, "bc-no-cot", stage, "问答"), render(name, "bc", stage, "问答")) << name << stage;
    }
  }
}

TEST_F(MathPhysicsSystemPrompts, StageDecidesTheBecauseRuleAndThePrimarySchoolSection) {
  struct Case {
    std::string_view name;
    std::string_view stage;
    bool becauseRule;
    bool primarySection;
  };
  // "小学 " with a trailing space is not taken for primary school and so gets the because rule. The
  // format prompt has the primary section but lacks the because rule at either stage tested.
  const Case cases[] = {
      {kAnswer, "小学", false, true},   {kAnswer, "初中", true, false},
      {kAnswer, "高中", true, false},   {kAnswer, "小学 ", true, false},
      {kAnalysis, "小学", false, true}, {kAnalysis, "初中", true, false},
      {kFormat, "小学", false, true},   {kFormat, "初中", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " [" + std::string(c.stage) + "]");
    const std::string text = render(c.name, "bd", c.stage, "计算题");
    EXPECT_EQ(contains(text, kBecauseRule), c.becauseRule);
    EXPECT_EQ(contains(text, kPrimarySection), c.primarySection);
    EXPECT_TRUE(contains(text, "\r\n4. 运算符空格\r\n"));
    EXPECT_TRUE(contains(text, kConsistencySection)) << "section 6 keeps its number without section 5";
    // The stage is inserted as given, so for "小学 " the expected phrase keeps the space: 超出小学 数学范围.
    EXPECT_TRUE(contains(text, "超出" + std::string(c.stage) + "数学范围")) << "the prohibitions name the stage";
  }
}

TEST_F(MathPhysicsSystemPrompts, AnalysisNeverCarriesTheWorkedExample) {
  // The literal is wrapped because the elements of a braced list in a range-for must share one
  // type. The bc file is rendered directly as well as through the prompt that includes it.
  for (auto name : {kAnalysis, std::string_view("math/bc_topic_analysis_system.txt")}) {
    for (auto site : kSites) {
      for (auto stage : kStages) {
        for (auto type : kTypes) {
          EXPECT_FALSE(contains(render(name, site, stage, type), kExample)) << name << site << stage << type;
        }
      }
    }
  }
}

TEST_F(MathPhysicsSystemPrompts, UntestedQuestionTypesRenderOnlyTheTypeIndependentParts) {
  // An untested type renders like `reference`, which takes no type branch of its own (bc) or the
  // branch for every type other than 问答 (default); `tested` shows that types do change the text.
  struct Case {
    std::string_view name;
    std::string_view site;
    std::string_view stage;
    std::string_view reference;
    std::string_view tested;
  };
  // For "bc" the reference is an empty type. For "bd" it is any type other than 问答, since the
  // default prompts have one branch for that type and one for the rest.
  const Case cases[] = {
      {kAnswer, "bc", "小学", "", "计算题"},      {kAnswer, "bc", "初中", "", "证明题"},
      {kAnalysis, "bc-no-cot", "小学", "", "问答"}, {kAnalysis, "bc", "高中", "", "解方程"},
      {kAnswer, "bd", "小学", "单选", "问答"},    {kAnalysis, "bd", "初中", "计算题", "问答"},
      {kPhysicsAnalysis, "bd", "初中", "单选", "问答"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.site) + " " + std::string(c.stage));
    const std::string reference = render(c.name, c.site, c.stage, c.reference);
    // A catalogue type with no branch, an invented type and a near match with a trailing space
    // must all fall through in the same way.
    for (auto untested : {"简便计算", "综合题", "问答 "}) {
      EXPECT_EQ(render(c.name, c.site, c.stage, untested), reference) << untested;
    }
    // Without this check, a prompt that ignored the type completely would pass the comparisons
    // above.
    EXPECT_NE(render(c.name, c.site, c.stage, c.tested), reference);
  }
  // The bc variants then show no demonstration but the analysis variant's general one.
  EXPECT_EQ(countOf(render(kAnswer, "bc", "初中", "简便计算"), kDemoHeading), 0);
  EXPECT_EQ(countOf(render(kAnalysis, "bc", "初中", "简便计算"), kDemoHeading), 1);
}

TEST_F(MathPhysicsSystemPrompts, JudgementMeetsTheChoiceRulesWithoutADemonstration) {
  for (auto name : {kAnswer, kAnalysis}) {
    SCOPED_TRACE(name);
    const std::string judgement = render(name, "bc", "小学", "判断");
    EXPECT_TRUE(contains(judgement, "- 单选、填空、判断："));
    EXPECT_FALSE(contains(judgement, "### 示例：单选、填空"));
    EXPECT_TRUE(contains(render(name, "bc", "小学", "填空"), "### 示例：单选、填空"));
    // The choice rules cover judgement at primary school alone. With 填空 at primary school, the
    // line above confirms that the missing heading is a matter of type and not of wording.
    EXPECT_FALSE(contains(render(name, "bc", "初中", "判断"), "- 单选、填空、判断："));
  }
}

TEST_F(MathPhysicsSystemPrompts, ClosingLineFollowsTheQuestionType) {
  constexpr std::string_view answerLine = "“答：”，后接答案";
  constexpr std::string_view therefore = "“故答案为：”，后接答案";
  for (auto name : {kAnalysis, kPhysicsAnalysis}) {
    for (auto type : kTypes) {
      SCOPED_TRACE(std::string(name) + " " + std::string(type));
      const std::string text = render(name, "bd", "初中", type);
      const bool questionAndAnswer = type == std::string_view("问答");
      // With the next line this makes the two closings exclusive: 问答 asks for 答： and the other
      // eight entries of kTypes, the empty one included, ask for 故答案为：.
      EXPECT_EQ(contains(text, answerLine), questionAndAnswer);
      EXPECT_EQ(contains(text, therefore), !questionAndAnswer);
      for (const auto& output : rightOutputs(text)) {
        const auto lines = splitLines(output);
        // At least two entries are needed because the closing line is read at size() - 2, an
        // unsigned subtraction that would wrap for a single line.
        ASSERT_GE(lines.size(), 2u);
        const auto last = lines[lines.size() - 2];  // the output ends with a line break
        // The demonstrations must close in the way the prompt has just demanded, so rule and
        // example cannot drift apart.
        EXPECT_TRUE(last.starts_with(questionAndAnswer ? "答：" : "故答案为：")) << last;
        EXPECT_TRUE(last.ends_with("。")) << last;
      }
    }
  }
  const std::string answer = render(kAnswer, "bd", "小学", "问答");
  EXPECT_TRUE(contains(answer, "问答题的每个小问分别解答"));
  EXPECT_FALSE(contains(render(kAnswer, "bd", "小学", "填空"), "问答题的每个小问分别解答"));
}

TEST_F(MathPhysicsSystemPrompts, DemonstrationsFollowTheFormulaRules) {
  const std::vector<std::string_view> names = {kAnswer, kAnalysis, kPhysicsAnalysis};
  // Guards against an empty pass: if the output tags were renamed, rightOutputs() would return
  // nothing and the checks inside the loops would not run.
  std::size_t checked = 0;
  for (auto name : names) {
    for (auto site : kSites) {
      for (auto stage : kStages) {
        for (auto type : kTypes) {
          const std::string text = render(name, site, stage, type);
          // A prompt that does not contain 使用 Markdown counts as plain text, and its
          // demonstrations may then hold no bold marks, headings or bullet lists.
          const bool plainText = !contains(text, "使用 Markdown");
          for (const auto& output : rightOutputs(text)) {
            ++checked;
            for (auto line : splitLines(output)) {
              for (auto formula : formulae(line)) {
                const std::string fault = formulaFault(formula);
                EXPECT_TRUE(fault.empty()) << name << " " << site << " " << stage << " " << type << ": "
                                           << fault << " in $" << formula << "$";
              }
              if (plainText) {
                EXPECT_FALSE(contains(line, "**") || line.starts_with("#") || line.starts_with("- "))
                    << name << ": Markdown in a plain-text demonstration: " << line;
              }
              // Filler words are checked in the demonstrations alone, because the rules of a
              // prompt may quote the same words.
              for (std::string_view banned : {"首先", "然后", "我们", "显然", "分析："}) {
                EXPECT_FALSE(contains(line, banned)) << name << ": " << line;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST_F(MathPhysicsSystemPrompts, BcAnswerDemonstrationsEndInTheAnswerSection) {
  struct Case {
    std::string_view stage;
    std::string_view type;
    std::size_t demonstrations;
  };
  // The type decides which demonstrations appear, and the stage can change their number: 问答 shows
  // two at primary school and one at junior level.
  const Case cases[] = {
      {"小学", "计算题", 1}, {"初中", "单选", 1},  {"小学", "填空", 1}, {"小学", "问答", 2},
      {"初中", "问答", 1},   {"初中", "证明题", 1}, {"初中", "解方程", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + " " + std::string(c.type));
    const auto outputs = rightOutputs(render(kAnswer, "bc", c.stage, c.type));
    EXPECT_EQ(outputs.size(), c.demonstrations);
    for (const auto& output : outputs) {
      const auto lines = splitLines(output);
      ASSERT_GE(lines.size(), 2u);
      // Equations are the exception: their demonstration has no answer section and closes with a
      // bold conclusion, so the line before the final break must end in "**.".
      if (c.type == std::string_view("解方程")) {
        EXPECT_FALSE(contains(output, kBcAnswerMark));
        EXPECT_TRUE(lines[lines.size() - 2].ends_with("**.")) << "the equation ends with a bold conclusion";
      } else {
        // The breaks on both sides require the mark to stand alone on its line, and the count of
        // one rules out a second answer section in the same demonstration.
        EXPECT_EQ(countOf(output, std::string(kCrLf) + std::string(kBcAnswerMark) + std::string(kCrLf)), 1);
      }
    }
  }
}

}  // namespace
}  // namespace brisel::prompts::testing
