// Statements an exam editor found wrong in the shipped tree, read through the embedded tree as the
// services render it: the wrong wording is gone and the right one is there.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tree_support.hpp"

namespace brisel::prompts::testing {
namespace {

struct Correction {
  std::string_view name;
  Values values;
  std::string_view wrong;
  std::string_view right;
};

Values forItem(std::string_view item) {
  Solve solve;
  solve.item = item;
  return solveValues(solve);
}

Values ocrStyle(std::string_view style) { return {{"ocr_type", std::string(style)}}; }

TEST_F(TreeTest, CorrectedStatementsReplaceTheWrongOnes) {
  const Correction corrections[] = {
      // Masses react in the ratio of relative molecular mass times coefficient.
      {"chemistry/topic_analysis_system.txt", solveValues(), "由相对分子质量之比等于参加反应的物质的质量之比",
       "参加反应的物质的质量之比等于各物质的相对分子质量与化学计量数的乘积之比"},
      // Fractional equations are checked.
      {"math/example_equation.txt", solveValues(), "不写文字说明，不写检验过程。",
       "分式方程必须检验，写出检验过程，其他方程不写检验过程。"},
      // Chinese demonstrations quote with full-width marks.
      {"yuwen/example_single_choice.txt", forItem("topic_analysis"), "A项\"迫不急待\"应为\"迫不及待\"",
       "A项“迫不急待”应为“迫不及待”"},
      {"yuwen/example_reading.txt", forItem("topic_analysis"), "故答案为：表达了\"我\"",
       "故答案为：表达了“我”"},
      {"yuwen/example_composition.txt", forItem("topic_answer"), "说：\"我们家的孩子长大了。\"",
       "说：“我们家的孩子长大了。”"},
      {"yuwen/example_composition.txt", forItem("topic_analysis"), "题目中的\"那一刻\"",
       "题目中的“那一刻”"},
      {"yuwen/example_fill_blank.txt", forItem("topic_analysis"), "应填\"即使……也……\"",
       "应填“即使……也……”"},
      {"yuwen/example_word_explanation.txt", forItem("topic_answer"), "（1）\"时\"是按时的意思",
       "（1）“时”是按时的意思"},
      {"yuwen/example_word_explanation.txt", forItem("topic_analysis"), "\"学而时习之\"出自",
       "“学而时习之”出自"},
      {"chemistry/example_reaction.txt", forItem("topic_answer"), "生成的氧气要标\"↑\"",
       "生成的氧气要标“↑”"},
      // The full stop rule of science sentences holds for every OCR style but ck2.
      {"ocr/system.txt", ocrStyle(""), "公式外使用中文标点；", "公式外使用中文标点，句末用“。”，不用“.”或“．”；"},
      {"ocr/system.txt", ocrStyle("latex"), "公式外使用中文标点；", "公式外使用中文标点，句末用“。”，不用“.”或“．”；"},
      {"ocr/system.txt", ocrStyle("ck2"), "句末用“。”", "公式外使用中文标点；"},
  };
  for (const auto& correction : corrections) {
    SCOPED_TRACE(std::string(correction.name) + " / " + std::string(correction.right));
    const std::string text = render(correction.name, correction.values);
    EXPECT_FALSE(contains(text, correction.wrong));
    EXPECT_TRUE(contains(text, correction.right));
  }
}

// English analyses quote English words in ASCII, as their own rules ask.
TEST_F(TreeTest, EnglishQuotationsStayAscii) {
  const std::string text = render("english/example_qa_matching.txt", forItem("topic_analysis"));
  EXPECT_TRUE(contains(text, "\"How are you?\""));
}

}  // namespace
}  // namespace brisel::prompts::testing
