// User templates and worked examples of the nine subjects: the examples the catalogue can select,
// the exact user messages, how item-gated and generation examples render, the values each file
// reads, and the bytes that reach the model unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tree_support.hpp"

namespace brisel::prompts::testing {
namespace {

// Renders the user templates and worked examples with short marker values and compares the result,
// or the raw bytes, with tables written out here. ownFiles() joins the folder list, the four item
// names and catalogueExamples() into the paths that the whole-set tests walk. kGated and
// kGenerationRequests sort examples by the values they read; expectedKeys() uses both, and so do
// the rendering tests. A new example therefore needs a row in the catalogue table and, if it reads
// values, in the list for its kind as well.
const std::vector<std::string_view> kSubjectDirs = {"math",     "yuwen",   "physics",
                                                    "chemistry", "biology", "english",
                                                    "politics", "history", "geography"};
// ownFiles() appends "_user" to these names to get file stems, while valuesFor() passes the bare
// name as the item value that gated examples test.
const std::vector<std::string_view> kItems = {"topic_format", "topic_answer", "topic_analysis",
                                              "topic_complete"};

// Every example name the subject catalogue maps a question type to, per folder, plus the
// fallback "example_qa" that a type without an entry selects.
const std::map<std::string_view, std::set<std::string_view>>& catalogueExamples() {
  // Built on the first call and shared afterwards, so callers may keep the reference. The keys
  // have to match kSubjectDirs, because ownFiles() looks folders up with at().
  static const std::map<std::string_view, std::set<std::string_view>> table = {
      {"math",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_calculation",
        "example_equation", "example_simple_calc"}},
      {"yuwen",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_reading",
        "example_composition", "example_dictation", "example_word_explanation",
        "example_classical_chinese", "example_poetry_appreciation", "example_word_collocation",
        "example_character_riddle", "example_character_pronunciation",
        "example_literary_knowledge", "example_sentence_transformation", "example_couplet",
        "example_punctuation"}},
      {"physics",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_calculation",
        "example_experiment", "example_theory"}},
      {"chemistry",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_calculation",
        "example_experiment", "example_reaction"}},
      {"biology", {"example_qa", "example_single_choice", "example_fill_blank", "example_experiment"}},
      {"english",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_judgement",
        "example_qa_reading", "example_qa_judgement", "example_qa_reading_choice",
        "example_qa_task", "example_qa_completion_content", "example_qa_completion_options",
        "example_qa_sentence", "example_qa_order", "example_qa_matching"}},
      {"politics",
       {"example_qa", "example_single_choice", "example_multiple_choice", "example_fill_blank",
        "example_short_answer", "example_essay"}},
      {"history",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_analysis",
        "example_timeline", "example_comparison"}},
      {"geography",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_reading",
        "example_case_analysis", "example_mapping"}},
  };
  return table;
}

// For example, path("math", "example_qa") gives "math/example_qa.txt", the form in which the tree,
// kGated and the other tables name files.
std::string path(std::string_view dir, std::string_view stem) {
  return std::string(dir) + "/" + std::string(stem) + ".txt";
}

// The 105 files these tests cover: four user templates and the examples of every subject.
std::vector<std::string> ownFiles() {
  // The nine folders give 9 x 4 = 36 user templates, and the catalogue sets add 6 + 16 + 6 + 6 + 4
  // + 13 + 6 + 6 + 6 = 69 examples, which makes 105.
  std::vector<std::string> files;
  for (auto dir : kSubjectDirs) {
    for (auto item : kItems) files.push_back(path(dir, std::string(item) + "_user"));
    // at() throws for a folder without a catalogue entry, so a subject added to kSubjectDirs alone
    // stops the test instead of passing with no examples.
    for (auto example : catalogueExamples().at(dir)) files.push_back(path(dir, example));
  }
  return files;
}

// The values the solve service passes, with texts short enough to spell out whole renderings (the
// example gets the same without exp_con).
Values valuesFor(std::string_view site, std::string_view item = "topic_answer",
                 std::string_view schoolLevel = "小学") {
  // Designated initializers must follow the declaration order of the fields. The texts differ from
  // one another, so a template that prints the analysis where the answer belongs yields 解析N
  // instead of 答案A and fails the exact comparison.
  return solveValues({.site = site,
                      .schoolLevel = schoolLevel,
                      .item = item,
                      .topic = "题干T",
                      .answer = "答案A",
                      .analysis = "解析N",
                      .example = "示例E"});
}

// True for empty text as well. A tab, or a carriage return or line feed standing alone, counts as
// content and gives false. At the last byte substr(i, 2) yields one character, which cannot equal
// the two-byte line break.
bool onlyLineBreaksAndSpaces(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (text.substr(i, 2) == kCrLf) {
      // Steps over the second byte of the pair, and the loop's own increment over the first: in
      // "\r\n " the index goes from 0 to 2.
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Item-gated examples: whether the answer and analysis blocks hold anything.
struct Gated {
  std::string_view name;
  // Whether the example renders more than blank text for topic_answer. False means that it must be
  // blank there, not that the result is left unchecked.
  bool answers;
  // The same for topic_analysis. True also makes the gating test look for the topic heading, the
  // answer heading and the closing phrase.
  bool analyses;
};
// The two flags differ in four rows: the three history examples speak for answers alone, and
// yuwen/example_reading.txt for analyses alone. Being listed here also makes expectedKeys() demand
// that the file tests item and prints nothing.
const std::vector<Gated> kGated = {
    {"english/example_single_choice.txt", true, true},
    {"english/example_fill_blank.txt", true, true},
    {"english/example_judgement.txt", true, true},
    {"english/example_qa_reading.txt", true, true},
    {"english/example_qa_judgement.txt", true, true},
    {"english/example_qa_reading_choice.txt", true, true},
    {"english/example_qa_task.txt", true, true},
    {"english/example_qa_completion_content.txt", true, true},
    {"english/example_qa_completion_options.txt", true, true},
    {"english/example_qa_sentence.txt", true, true},
    {"english/example_qa_order.txt", true, true},
    {"english/example_qa_matching.txt", true, true},
    {"history/example_qa.txt", true, false},
    {"history/example_single_choice.txt", true, false},
    {"history/example_fill_blank.txt", true, false},
    {"yuwen/example_single_choice.txt", true, true},
    {"yuwen/example_fill_blank.txt", true, true},
    {"yuwen/example_word_explanation.txt", true, true},
    {"yuwen/example_composition.txt", true, true},
    {"yuwen/example_reading.txt", false, true},
};

// These nine files print difficulty, grade and knowledge_points, which valuesFor() does not
// supply. None of them is in kGated, so the order of the two checks in expectedKeys() does not
// matter.
const std::vector<std::string_view> kGenerationRequests = {
    "yuwen/example_character_pronunciation.txt", "yuwen/example_character_riddle.txt",
    "yuwen/example_classical_chinese.txt",       "yuwen/example_couplet.txt",
    "yuwen/example_literary_knowledge.txt",      "yuwen/example_poetry_appreciation.txt",
    "yuwen/example_punctuation.txt",             "yuwen/example_sentence_transformation.txt",
    "yuwen/example_word_collocation.txt",
};

// Compares the whole path, because stems repeat across folders: history/example_qa.txt is gated,
// while math/example_qa.txt is not.
bool isGated(std::string_view name) {
  return std::ranges::any_of(kGated, [&](const Gated& g) { return g.name == name; });
}
bool isGenerationRequest(std::string_view name) {
  return std::ranges::find(kGenerationRequests, name) != kGenerationRequests.end();
}

// What a file prints and tests, per the rules for user templates and examples.
TemplateKeys expectedKeys(std::string_view name) {
  // Exceptions to the suffix rules below, as printed keys followed by tested keys.
  // math/topic_analysis_user.txt has to be here because it also tests site, which the general rule
  // for analysis templates does not expect.
  static const std::map<std::string_view, TemplateKeys> userTemplates = {
      {"math/topic_answer_user.txt", {{"topic", "analysis"}, {"site"}}},
      {"physics/topic_answer_user.txt", {{"topic", "analysis"}, {"site"}}},
      {"math/topic_analysis_user.txt", {{"topic", "answer"}, {"site"}}},
      {"english/topic_answer_user.txt", {{"topic", "analysis"}, {}}},
      {"physics/topic_complete_user.txt", {{"topic", "answer", "analysis"}, {}}},
  };
  // The exact table must be asked first: english/topic_answer_user.txt would otherwise match the
  // "_user.txt" rule and be expected to print topic without analysis.
  if (auto it = userTemplates.find(name); it != userTemplates.end()) return it->second;
  // Has to precede the next rule, since an analysis template also ends with "_user.txt" and would
  // lose its answer key there.
  if (name.ends_with("/topic_analysis_user.txt")) return {{"topic", "answer"}, {}};
  if (name.ends_with("_user.txt")) return {{"topic"}, {}};
  if (isGated(name)) return {{}, {"item"}};
  if (isGenerationRequest(name)) return {{"difficulty", "grade", "knowledge_points"}, {}};
  // The stage is tested but not printed: it switches a passage on or off without appearing as a
  // value.
  if (name == "math/example_equation.txt") return {{}, {"school_level"}};
  // What remains is plain examples that print and test nothing, so their text is the same for any
  // request.
  return {};
}

using TreeExamples = TreeTest;

TEST_F(TreeExamples, EveryExampleTheCatalogueSelectsAndEveryUserTemplateCompiles) {
  // The names are copied into a set of strings so that the loops below can look files up by path
  // and filter them by folder prefix.
  auto names = tree().names();
  std::set<std::string> compiled(names.begin(), names.end());
  for (const auto& file : ownFiles()) EXPECT_TRUE(compiled.contains(file)) << file;

  // No example beyond those the catalogue can reach.
  for (const auto& [dir, examples] : catalogueExamples()) {
    std::set<std::string> present;
    for (const auto& name : compiled)
      if (name.starts_with(std::string(dir) + "/example_")) present.insert(name);
    // Comparing sizes is enough to find extras, because the loop above has already reported
    // missing files. If one example were missing and another unlisted, the sizes would agree, but
    // the first loop would still fail.
    EXPECT_EQ(present.size(), examples.size()) << dir;
  }
}

TEST_F(TreeExamples, UserTemplatesRenderTheRequestExactly) {
  // One expected text shared by several templates under one site. A template whose output depends
  // on the site appears in several rows.
  struct Case {
    std::vector<std::string_view> names;
    std::string_view site;
    std::string_view expected;
  };
  // Trailing spaces and empty lines are part of the expectation, so "题干T" and "题干T " are different
  // results. For the math and physics answer requests, "bc" repeats the analysis under 思路点拨, while
  // "bc-no-cot" renders like "bd". For the math analysis request, "bc" leaves out the answer
  // section.
  const std::vector<Case> cases = {
      {{"biology/topic_answer_user.txt", "geography/topic_answer_user.txt",
        "history/topic_answer_user.txt", "yuwen/topic_answer_user.txt",
        "biology/topic_format_user.txt", "english/topic_format_user.txt",
        "geography/topic_format_user.txt", "history/topic_format_user.txt",
        "physics/topic_format_user.txt", "yuwen/topic_format_user.txt",
        "english/topic_complete_user.txt", "geography/topic_complete_user.txt",
        "history/topic_complete_user.txt", "yuwen/topic_complete_user.txt",
        "biology/topic_complete_user.txt"},
       "bd",
       "## topic\r\n题干T "},
      {{"biology/topic_analysis_user.txt", "english/topic_analysis_user.txt",
        "geography/topic_analysis_user.txt", "history/topic_analysis_user.txt",
        "physics/topic_analysis_user.txt", "yuwen/topic_analysis_user.txt"},
       "bd",
       "## topic\r\n题干T\r\n\r\n## answer\r\n答案A "},
      {{"politics/topic_analysis_user.txt"}, "bd", "## topic \r\n题干T\r\n\r\n## answer\r\n答案A "},
      {{"chemistry/topic_analysis_user.txt"}, "bd", "## topic\r\n题干T\r\n\r\n## answer\r\n答案A\r\n"},
      {{"chemistry/topic_answer_user.txt"}, "bd", "## topic\r\n题干T \r\n"},
      {{"chemistry/topic_format_user.txt", "politics/topic_answer_user.txt",
        "politics/topic_complete_user.txt", "politics/topic_format_user.txt"},
       "bd",
       "题干T "},
      {{"english/topic_answer_user.txt"}, "bd", "## topic\r\n题干T\r\n\r\n## analysis\r\n解析N\r\n"},
      {{"math/topic_answer_user.txt", "physics/topic_answer_user.txt"},
       "bc",
       "## topic\r\n题干T\r\n\r\n## analysis\r\n解析N\r\n\r\n\r\n## 思路点拨\r\n解析N\r\n\r\n"},
      {{"math/topic_answer_user.txt", "physics/topic_answer_user.txt"},
       "bd",
       "## topic\r\n题干T\r\n\r\n## analysis\r\n解析N\r\n\r\n\r\n"},
      {{"math/topic_answer_user.txt", "physics/topic_answer_user.txt"},
       "bc-no-cot",
       "## topic\r\n题干T\r\n\r\n## analysis\r\n解析N\r\n\r\n\r\n"},
      {{"math/topic_analysis_user.txt"}, "bd", "## topic\r\n题干T\r\n\r\n\r\n## answer\r\n答案A\r\n\r\n"},
      {{"math/topic_analysis_user.txt"}, "bc", "## topic\r\n题干T\r\n\r\n\r\n"},
      {{"math/topic_complete_user.txt"}, "bd", "## topic\r\n题干T\r\n"},
      {{"math/topic_format_user.txt"}, "bd", "## topic\r\n题干T"},
      {{"physics/topic_complete_user.txt"},
       "bd",
       "## topic\r\n题干T\r\n\r\n## answer\r\n答案A\r\n\r\n## analysis\r\n解析N "},
  };
  for (const auto& c : cases)
    for (auto name : c.names)
      EXPECT_EQ(render(name, valuesFor(c.site)), c.expected) << name << " site=" << c.site;

  // The chemistry completion request: one line of its own wording, an empty line, the topic.
  auto text = render("chemistry/topic_complete_user.txt", valuesFor("bd"));
  auto firstBreak = text.find(kCrLf);
  // Must stop the test here, because substr() below throws when it is given npos as its start.
  ASSERT_NE(firstBreak, std::string::npos);
  // A break at position 0 would mean that the first line is empty. The wording itself is left
  // open; the rest of the message is fixed byte for byte by the next check.
  EXPECT_GT(firstBreak, 0u);
  EXPECT_EQ(text.substr(firstBreak), "\r\n\r\n题干T ");
}

TEST_F(TreeExamples, ItemGatedExamplesSpeakOnlyToTheirOperations) {
  for (const auto& g : kGated) {
    // Neither operation has a demonstration in a gated example, so what is left is the blank text
    // outside the item blocks.
    for (auto item : {"topic_format", "topic_complete"}) {
      auto text = render(g.name, valuesFor("bd", item));
      EXPECT_TRUE(onlyLineBreaksAndSpaces(text)) << g.name << " " << item;
      // Two to five line breaks are accepted. A file with no blocks at all that rendered as an
      // empty string would pass the blank check but fail this one.
      EXPECT_GE(countOf(text, kCrLf), 2) << g.name << " " << item;
      EXPECT_LE(countOf(text, kCrLf), 5) << g.name << " " << item;
    }
    auto answer = render(g.name, valuesFor("bd", "topic_answer"));
    // The equality works in both directions: a file marked true must show something, and one
    // marked false, such as yuwen/example_reading.txt, must stay blank.
    EXPECT_EQ(onlyLineBreaksAndSpaces(answer), !g.answers) << g.name;

    auto analysis = render(g.name, valuesFor("bd", "topic_analysis"));
    EXPECT_EQ(onlyLineBreaksAndSpaces(analysis), !g.analyses) << g.name;
    if (g.analyses) {
      // The demonstration feeds the analysis prompt's input shape and ends as it demands.
      EXPECT_NE(analysis.find("## topic\r\n"), std::string::npos) << g.name;
      EXPECT_NE(analysis.find("## answer\r\n"), std::string::npos) << g.name;
      EXPECT_NE(analysis.find("综上所述，故答案为："), std::string::npos) << g.name;
    }
  }
}

TEST_F(TreeExamples, GenerationRequestsCarryTheirUnsuppliedValues) {
  for (auto name : kGenerationRequests) {
    auto solve = render(name, valuesFor("bd"));
    // The four gaps are grade twice, difficulty once and knowledge_points once, as the counts
    // after filling show.
    EXPECT_EQ(countOf(solve, "<no value>"), 4) << name;

    auto values = valuesFor("bd");
    // The added texts differ from the other marker values, so each count below belongs to one key.
    values.insert({{"difficulty", "难度D"}, {"grade", "年级G"}, {"knowledge_points", "知识K"}});
    auto filled = render(name, values);
    EXPECT_EQ(countOf(filled, "<no value>"), 0) << name;
    EXPECT_EQ(countOf(filled, "年级G"), 2) << name;
    EXPECT_EQ(countOf(filled, "难度D"), 1) << name;
    EXPECT_EQ(countOf(filled, "知识K"), 1) << name;
  }
}

TEST_F(TreeExamples, EquationExampleForbidsTransposingOnlyForPrimarySchool) {
  auto primary = render("math/example_equation.txt", valuesFor("bd", "topic_answer", "小学"));
  auto junior = render("math/example_equation.txt", valuesFor("bd", "topic_answer", "初中"));
  EXPECT_NE(primary.find("不能移项"), std::string::npos);
  EXPECT_EQ(junior.find("不能移项"), std::string::npos);
  // The primary school text is the junior text with something appended. An addition in the middle,
  // or a changed earlier line, would break the prefix even with the 不能移项 checks passing.
  EXPECT_TRUE(primary.starts_with(junior));
}

TEST_F(TreeExamples, PlainExamplesUseTheirSubjectsDemonstrationMarkers) {
  struct Markers {
    std::string_view dir;
    std::vector<std::string_view> names;
    std::vector<std::string_view> markers;
  };
  // Holds the 33 examples that fall into no other group. The remaining 36 are the 20 in kGated,
  // the 9 generation requests and the 7 nearly empty files, which is why yuwen, english and
  // history have no row and chemistry lacks example_experiment.
  const std::vector<Markers> table = {
      {"math",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_calculation",
        "example_equation", "example_simple_calc"},
       {"<输入>", "</输入>", "<输出>", "</输出>"}},
      {"physics",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_calculation",
        "example_experiment", "example_theory"},
       {"<输入>", "</输入>", "<输出>", "</输出>"}},
      {"chemistry",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_calculation",
        "example_reaction"},
       {"<输入>", "</输入>", "<输出>", "</输出>"}},
      {"biology",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_experiment"},
       {"### 题目\r\n", "### 答案\r\n"}},
      {"politics",
       {"example_qa", "example_single_choice", "example_multiple_choice", "example_fill_blank",
        "example_short_answer", "example_essay"},
       {"例如：\r\n问题：", "回答："}},
      {"geography",
       {"example_qa", "example_single_choice", "example_fill_blank", "example_reading",
        "example_case_analysis", "example_mapping"},
       {"问题：", "回答应该：\r\n1. "}},
  };
  for (const auto& row : table)
    for (auto name : row.names) {
      auto text = render(path(row.dir, name), valuesFor("bd"));
      for (auto marker : row.markers) EXPECT_NE(text.find(marker), std::string::npos) << name << " " << marker;
    }

  // Beyond the markers, the math demonstration must show a unit in full-width brackets at the end
  // of a line and a closing line that starts with 答：.
  auto qa = render("math/example_qa.txt", valuesFor("bd"));
  EXPECT_NE(qa.find("（米）\r\n"), std::string::npos);
  EXPECT_NE(qa.find("\r\n答："), std::string::npos);
  auto calculation = render("chemistry/example_calculation.txt", valuesFor("bd"));
  EXPECT_NE(calculation.find("解：设"), std::string::npos);
  EXPECT_NE(calculation.find("$\\ce{"), std::string::npos);
}

TEST_F(TreeExamples, EachFileReadsOnlyItsOwnValues) {
  for (const auto& file : ownFiles()) {
    // Printed and tested keys are compared separately, so a value that merely steers a condition
    // is not mistaken for one that reaches the model.
    const auto expected = expectedKeys(file);
    EXPECT_TRUE(readsExactly(file, expected.printed, expected.tested));
  }
}

TEST_F(TreeExamples, FilesKeepCrLfWithoutTabsOrByteOrderMark) {
  for (const auto& file : ownFiles()) {
    const auto bytes = rawFile(file);
    // Must be an ASSERT, since the next line dereferences the optional. The first file that cannot
    // be found ends the test.
    ASSERT_TRUE(bytes.has_value()) << file;
    EXPECT_TRUE(keepsCrLfWithoutTabsOrByteOrderMark(*bytes)) << file;
  }
}

TEST_F(TreeExamples, CopiesAndNearlyEmptyExamplesHoldExactBytes) {
  // These groups are narrower than the rendering groups above. biology/topic_complete_user.txt,
  // biology/topic_analysis_user.txt and chemistry/topic_format_user.txt render like their
  // neighbours there but are not held to the same bytes here.
  const std::vector<std::vector<std::string_view>> copies = {
      {"biology/topic_answer_user.txt", "geography/topic_answer_user.txt",
       "history/topic_answer_user.txt", "yuwen/topic_answer_user.txt",
       "biology/topic_format_user.txt", "english/topic_format_user.txt",
       "geography/topic_format_user.txt", "history/topic_format_user.txt",
       "physics/topic_format_user.txt", "yuwen/topic_format_user.txt",
       "english/topic_complete_user.txt", "geography/topic_complete_user.txt",
       "history/topic_complete_user.txt", "yuwen/topic_complete_user.txt"},
      {"english/topic_analysis_user.txt", "geography/topic_analysis_user.txt",
       "history/topic_analysis_user.txt", "physics/topic_analysis_user.txt",
       "yuwen/topic_analysis_user.txt"},
      {"math/topic_answer_user.txt", "physics/topic_answer_user.txt"},
      {"politics/topic_answer_user.txt", "politics/topic_complete_user.txt",
       "politics/topic_format_user.txt"},
  };
  for (const auto& group : copies)
    for (auto name : group) EXPECT_EQ(rawFile(name).value(), rawFile(group.front()).value()) << name;

  // A space, a full stop with a space, and nothing at all are three different contents. The empty
  // chemistry file must still exist: value() separates an empty file from an absent one.
  const std::vector<std::pair<std::string_view, std::string_view>> nearlyEmpty = {
      {"chemistry/example_experiment.txt", ""},
      {"history/example_analysis.txt", " "},
      {"history/example_comparison.txt", " "},
      {"history/example_timeline.txt", " "},
      {"yuwen/example_dictation.txt", " "},
      {"yuwen/example_qa.txt", " "},
      {"english/example_qa.txt", ". "},
  };
  for (const auto& [name, bytes] : nearlyEmpty) {
    EXPECT_EQ(rawFile(name).value(), bytes) << name;
    // With no tags in these files, rendering must give back the stored bytes, including a lone
    // trailing space.
    EXPECT_EQ(render(name, valuesFor("bd")), bytes) << name;
  }

  // Single choice in Chinese closes its blocks with the short end tag.
  auto singleChoice = rawFile("yuwen/example_single_choice.txt").value();
  // This needs the raw file, because the tags are gone once it is rendered. Two end tags fit the
  // two flags that kGated sets for this file.
  EXPECT_EQ(countOf(singleChoice, "{% end %}"), 2);
  EXPECT_EQ(countOf(singleChoice, "endif"), 0);
}

}  // namespace
}  // namespace brisel::prompts::testing
