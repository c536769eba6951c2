// System prompts of chemistry, biology, english and politics: the values each reads, what it
// includes, and the lines that clients and the content review rely on.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tree_support.hpp"

namespace brisel::prompts::testing {
namespace {

// Renders the sixteen system prompts, four operations for each of four subjects, and checks them
// against tables of keys, openings and phrases. valuesFor() varies school stage, question type and
// worked example and leaves the other request values to solveValues(). readsTable() drives the
// tests on keys, line ends and endings, so a new prompt belongs there first. The last two tests
// compare renderings of the chemistry answer and analysis prompts to show which values change
// their text.
Values valuesFor(std::string_view schoolLevel, std::string_view topicType, std::string_view example = kExample) {
  return solveValues({.schoolLevel = schoolLevel, .topicType = topicType, .example = example});
}

// The keys a prompt reads, and the files whose text it carries.
struct ReadsAndIncludes {
  std::string_view name;
  // Keys whose value appears in the text. An exp_con entry also makes the ending test require the
  // worked example at the end of the prompt.
  Keys printed;
  // Keys used in conditions. A key may stand in both sets, as school_level does for the chemistry
  // answer prompt.
  Keys tested;
  // Full paths in the tree, given to render() by themselves to obtain the text to search for.
  std::vector<std::string_view> includes;
};

const std::vector<ReadsAndIncludes>& readsTable() {
  // The chemistry analysis row has no exp_con although the chemistry answer row does, so the
  // analysis prompt must carry no worked example. The two chemistry prompts that include a
  // fragment borrow it from the math folder.
  static const std::vector<ReadsAndIncludes> table = {
      {"chemistry/topic_format_system.txt", {}, {}, {}},
      {"chemistry/topic_answer_system.txt",
       {"school_level", "exp_con"},
       {"school_level", "topic_type"},
       {"math/math_format.txt"}},
      {"chemistry/topic_analysis_system.txt",
       {"school_level"},
       {"school_level"},
       {"math/math_format.txt"}},
      {"chemistry/topic_complete_system.txt", {"school_level"}, {}, {}},
      {"biology/topic_format_system.txt", {"exp_con"}, {}, {}},
      {"biology/topic_answer_system.txt", {"exp_con"}, {}, {}},
      {"biology/topic_analysis_system.txt", {"exp_con"}, {}, {}},
      {"biology/topic_complete_system.txt", {"exp_con"}, {}, {}},
      {"english/topic_format_system.txt", {}, {}, {}},
      {"english/topic_answer_system.txt", {"school_level", "exp_con"}, {}, {}},
      {"english/topic_analysis_system.txt", {"school_level", "exp_con"}, {}, {}},
      {"english/topic_complete_system.txt", {}, {}, {}},
      {"politics/topic_format_system.txt", {"exp_con"}, {}, {}},
      {"politics/topic_answer_system.txt", {"exp_con"}, {}, {}},
      {"politics/topic_analysis_system.txt", {"exp_con"}, {}, {}},
      {"politics/topic_complete_system.txt", {"exp_con"}, {}, {}},
  };
  return table;
}

using FourSubjectSystemPrompts = TreeTest;

TEST_F(FourSubjectSystemPrompts, ReadOnlyTheirKeysAndExpandTheirIncludes) {
  for (const auto& row : readsTable()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(readsExactly(row.name, row.printed, row.tested));

    for (std::string_view stage : {"小学", "初中", "高中"}) {
      const Values values = valuesFor(stage, "计算题");
      const std::string text = render(row.name, values);
      // An opening tag that survives rendering means that an include or a condition was passed
      // through as text.
      EXPECT_EQ(text.find("{%"), std::string::npos) << "unexpanded tag";
      EXPECT_EQ(text.find("<no value>"), std::string::npos);
      for (auto include : row.includes) {
        // The fragment is rendered with the same values as the prompt around it, because its text
        // may depend on the school stage. Comparing with the raw file would fail wherever the
        // fragment holds a tag.
        EXPECT_NE(text.find(render(include, values)), std::string::npos) << include << " " << stage;
      }
    }
  }
}

TEST_F(FourSubjectSystemPrompts, KeepCrLfLineEndsWithoutTabsOrByteOrderMark) {
  for (const auto& row : readsTable()) {
    SCOPED_TRACE(row.name);
    // Checks the rendered text instead of the file, so text from includes and inserted values is
    // covered too.
    EXPECT_TRUE(keepsCrLfWithoutTabsOrByteOrderMark(render(row.name, valuesFor("初中", "问答"))));
  }
}

TEST_F(FourSubjectSystemPrompts, EndWithTheWorkedExampleOnALineOfItsOwn) {
  const std::string politicsLead = "下面是不同类型政治题目的参考示例：\r\n";
  for (const auto& row : readsTable()) {
    // A prompt without exp_con has no example to end with; these are the chemistry and english
    // prompts whose printed set lacks the key.
    if (!row.printed.contains("exp_con")) continue;
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(endsWithTheExampleOnALineOfItsOwn(render(row.name, valuesFor("初中", "单选"))));
  }
  for (std::string_view name : {"politics/topic_format_system.txt", "politics/topic_complete_system.txt"}) {
    SCOPED_TRACE(name);
    // Stricter than the loop above: the lead sentence must stand directly before the example, and
    // nothing may follow the example, not even a space.
    EXPECT_TRUE(render(name, valuesFor("初中", "单选")).ends_with(politicsLead + std::string(kExample)));
  }
}

TEST_F(FourSubjectSystemPrompts, OpenWithTheirRoleLineOrAPlainParagraph) {
  struct Opening {
    std::string_view name;
    std::string_view prefix;
    bool namesStage;  // the first line names the school stage
    bool plain;       // no Markdown heading anywhere
  };
  // Fourteen of the sixteen prompts; the format and complete prompts of biology have no row.
  // Chemistry opens with "Role: " without the "#" that the other role lines carry.
  const Opening cases[] = {
      {"chemistry/topic_format_system.txt", "Role: ", false, false},
      {"chemistry/topic_answer_system.txt", "Role: ", true, false},
      {"chemistry/topic_analysis_system.txt", "Role: ", true, false},
      {"chemistry/topic_complete_system.txt", "Role: ", true, false},
      {"biology/topic_answer_system.txt", "# Role: ", false, false},
      {"biology/topic_analysis_system.txt", "# Role: ", false, false},
      {"english/topic_answer_system.txt", "# Role: ", true, false},
      {"english/topic_analysis_system.txt", "# Role: ", true, false},
      {"politics/topic_answer_system.txt", "# Role: ", false, false},
      {"politics/topic_analysis_system.txt", "# Role: ", false, false},
      {"english/topic_format_system.txt", "你是一位经验丰富的英语教师", false, true},
      {"english/topic_complete_system.txt", "你是一位经验丰富的英语教师", false, true},
      {"politics/topic_format_system.txt", "你是一位经验丰富的资深政治教师", false, true},
      {"politics/topic_complete_system.txt", "你是一位经验丰富的资深政治教师", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = render(c.name, valuesFor("高中", "问答"));
    EXPECT_TRUE(text.starts_with(c.prefix));
    // Holds in both directions: a prompt marked false must not mention 高中 in its first line, even
    // if the stage appears further down.
    EXPECT_EQ(firstLine(text).find("高中") != std::string::npos, c.namesStage);
    if (c.plain) {
      // The search sees headings that follow a line break. The first line is covered by the prefix
      // check, since the plain prompts begin with 你是.
      EXPECT_EQ(text.find("\r\n#"), std::string::npos) << "heading in a plain-paragraph prompt";
    }
  }
}

TEST_F(FourSubjectSystemPrompts, DemandTheirClosingLinesSeparatorsAndOutputBlocks) {
  // The first list of a row holds wanted phrases and the second unwanted ones. Chemistry closes
  // with 故答案为 and rejects 综上所述, which english and politics ask for. English separates answers with
  // an ASCII semicolon, politics with a full-width one.
  const Phrases cases[] = {
      {"chemistry/topic_analysis_system.txt",
       {"“故答案为：”", "用“；”隔开", "\\ce{", "故答案为：（1）80%；（2）10.5%。"},
       {"综上所述"}},
      {"english/topic_analysis_system.txt",
       {"“综上所述，故答案为：”", "英文分号“;”", "（答案不唯一）"},
       {"用“；”隔开"}},
      {"english/topic_answer_system.txt", {"英文分号“;”", "（答案不唯一）"}, {"用“；”隔开"}},
      {"politics/topic_analysis_system.txt",
       {"“综上所述，故答案为：”", "用“；”隔开", "（答案不唯一）", "中文括号“（ ）”"},
       {}},
      {"politics/topic_answer_system.txt", {"用“；”隔开", "（答案不唯一）", "中文括号“（ ）”"}, {"综上所述"}},
      {"politics/topic_complete_system.txt", {"“A,C,D”"}, {}},
      {"biology/topic_format_system.txt", {"<题干>", "</题干>", "<选项>", "</选项>"}, {"<答案>"}},
      {"biology/topic_complete_system.txt", {"<答案>", "</答案>", "<分析>", "</分析>"}, {"<题干>"}},
  };
  for (const auto& c : cases) EXPECT_TRUE(holdsItsPhrases(c));
}

TEST_F(FourSubjectSystemPrompts, ChemistryAnswerAddsTheAnswerLineOnlyForQuestionAndAnswer) {
  constexpr std::string_view rule = "最后一行以“答：”开头";
  constexpr std::string_view name = "chemistry/topic_answer_system.txt";
  EXPECT_NE(render(name, valuesFor("初中", "问答")).find(rule), std::string::npos);
  // The type is matched exactly: "问答 " with a trailing space does not bring the rule in, and
  // neither does an empty type.
  for (std::string_view type : {"计算题", "单选", "", "问答 "}) {
    EXPECT_EQ(render(name, valuesFor("初中", type)).find(rule), std::string::npos) << type;
  }
}

TEST_F(FourSubjectSystemPrompts, ChemistryAnalysisIgnoresQuestionTypeAndExample) {
  constexpr std::string_view name = "chemistry/topic_analysis_system.txt";
  const std::string asked = render(name, valuesFor("初中", "问答", "example one"));
  EXPECT_EQ(asked, render(name, valuesFor("初中", "计算题", "example two")));
  // The control for the line above: changing the stage does change the text, so the equality does
  // not come from a prompt that ignores its values altogether.
  EXPECT_NE(asked, render(name, valuesFor("高中", "问答", "example one")));
}

}  // namespace
}  // namespace brisel::prompts::testing
