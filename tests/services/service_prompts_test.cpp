// The fixed instructions of the content review and pairing services: the checklist the review
// reply is organised by, and the bare JSON array the pairing service decodes as it stands.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "core/json.hpp"
#include "services/service_prompts.hpp"

namespace brisel::services {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(ServicePrompts, AreFixedTextsWithLfLineEnds) {
  for (std::string_view prompt : {kContentReviewPrompt, kTopicAnswerPairPrompt}) {
    EXPECT_FALSE(prompt.empty());
    // A carriage return here would mean the text was saved with CRLF line ends.
    EXPECT_FALSE(contains(prompt, "\r"));
    EXPECT_FALSE(prompt.starts_with("\xEF\xBB\xBF"));
    EXPECT_FALSE(contains(prompt, "{{")) << "placeholder in a text that takes no values";
    EXPECT_FALSE(contains(prompt, "{%"));
  }
}

TEST(ServicePrompts, ReviewChecklistHoldsNineNamedItemsInOrder) {
  const std::string_view items[] = {"1. 学科：",     "2. 题干：",     "3. 解答：",
                                    "4. 解析：",     "5. 公式格式：", "6. 文字表述：",
                                    "7. 解析结尾句：", "8. 知识范围：", "9. 符号规范："};
  std::size_t previous = 0;
  for (auto item : items) {
    // The leading newline pins the item to the start of a line. The match position is that of this
    // newline, so the first item passes the order check against 0 only if some text stands before
    // the list.
    const auto at = kContentReviewPrompt.find("\n" + std::string(item));
    // Stops at the first missing item, because npos as `previous` would make the items after it
    // look out of order too.
    ASSERT_NE(at, std::string_view::npos) << item;
    EXPECT_GT(at, previous) << item << " out of order";
    previous = at;
  }
  // The loop proves that items 1 to 9 are there. This closes the list at nine.
  EXPECT_FALSE(contains(kContentReviewPrompt, "\n10. "));

  for (std::string_view label : {"【学科】", "【题干】", "【解答】", "【解析】", "“选项：”"}) {
    EXPECT_TRUE(contains(kContentReviewPrompt, label)) << label;
  }
  EXPECT_TRUE(contains(kContentReviewPrompt, "通过的项目标记“✅”，不作解释。"));
  EXPECT_TRUE(contains(kContentReviewPrompt, "不通过的项目标记“❌”，并指出错误的具体位置和原因。"));
  EXPECT_TRUE(contains(kContentReviewPrompt, "不使用 Markdown"));
}

// The review must accept the closing line that the humanities analysis prompts demand.
TEST(ServicePrompts, ReviewAcceptsTheClosingLinesTheAnalysisPromptsDemand) {
  EXPECT_TRUE(contains(kContentReviewPrompt, "“综上所述，故答案为：……”"));
  EXPECT_TRUE(contains(kContentReviewPrompt, "以“故答案为：”开头"));
  EXPECT_TRUE(contains(kContentReviewPrompt, "“答：（1）……；（2）……”"));
}

TEST(ServicePrompts, PairingDemandsABareArrayOfQuestionAnswerObjects) {
  for (std::string_view demand : {"只输出一个 JSON 数组", "\"question\"", "\"answer\"", "不使用 Markdown 代码块",
                                  "回复以“[”开头，以“]”结尾", "“题目文本：”", "“答案文本：”"}) {
    EXPECT_TRUE(contains(kTopicAnswerPairPrompt, demand)) << demand;
  }
  EXPECT_FALSE(contains(kTopicAnswerPairPrompt, "```")) << "a fenced sample invites a fenced reply";
}

// The sample reply must itself be what the service can decode: an array of objects with string
// "question" and "answer" fields.
TEST(ServicePrompts, PairingSampleIsAnArrayTheServiceDecodes) {
  constexpr std::string_view lead = "例如：\n";
  const auto at = kTopicAnswerPairPrompt.find(lead);
  // Must be fatal: npos plus the length of the lead wraps round to a small offset, and the sample
  // would be cut from the wrong place.
  ASSERT_NE(at, std::string_view::npos);
  // The sample runs to the end of the prompt, so any text or newline after the closing bracket
  // fails the next check.
  const std::string_view sample = kTopicAnswerPairPrompt.substr(at + lead.size());
  EXPECT_TRUE(sample.starts_with("[") && sample.ends_with("]"));

  auto parsed = jsonParse(sample);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_TRUE(parsed->is_array());
  // `back()` below needs at least one element.
  ASSERT_FALSE(parsed->get_array().empty());
  for (const auto& element : parsed->get_array()) {
    ASSERT_TRUE(element.is_object());
    const auto& pair = element.get_object();
    // Together with the two named fields below, a size of 2 rules out any further field.
    EXPECT_EQ(pair.size(), 2u);
    ASSERT_TRUE(pair.contains("question") && pair.at("question").is_string());
    ASSERT_TRUE(pair.contains("answer") && pair.at("answer").is_string());
  }
  // The last pair of the sample has to be the multiple-choice one with a formula.
  const auto& choice = parsed->get_array().back().get_object();
  EXPECT_TRUE(contains(choice.at("question").get_string(), "\nA. ")) << "options one per line";
  // This literal is one backslash and `frac` after decoding, so the prompt itself must hold two.
  // With one, JSON reads `\f` as a form feed: the sample would still parse, but this check fails.
  EXPECT_TRUE(contains(choice.at("question").get_string(), "\\frac")) << "LaTeX backslashes escaped once";
}

}  // namespace
}  // namespace brisel::services
