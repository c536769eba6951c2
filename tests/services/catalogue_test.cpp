/*
 * Compares the subject catalogue, the choice of examples, the operation names and the OCR types
 * with literal tables, so a change to that data has to be made here too. Lookups are tried with
 * known and unknown input. The embedding test walks the catalogue itself and checks that the
 * template paths built from it exist among the embedded resources.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/embedded.hpp"
#include "core/json.hpp"
#include "services/catalogue.hpp"

namespace brisel::services {
namespace {

TEST(Catalogue, SubjectsWithTheirFoldersAndQuestionTypes) {
  struct Row {
    std::string code, name, dir;
    std::size_t types;
    std::string first, last;
  };
  const std::vector<Row> rows = {
      {"shuxue", "数学", "math", 7, "问答", "证明题"},
      {"yuwen", "语文", "yuwen", 15, "单选", "标点符号"},
      {"wuli", "物理", "physics", 6, "问答", "理论推导"},
      {"huaxue", "化学", "chemistry", 6, "问答", "反应方程式"},
      {"shengwu", "生物", "biology", 4, "问答", "实验题"},
      {"yingyu", "英语", "english", 12, "单选", "连线题"},
      {"zhengzhi", "政治", "politics", 6, "问答", "论述题"},
      {"lishi", "历史", "history", 6, "问答", "历史比较"},
      {"dili", "地理", "geography", 9, "问答", "环境问题"},
  };
  // Together with the lookups below, the equal size shows up a subject added to the catalogue
  // without a row here.
  EXPECT_EQ(subjectCatalogue().size(), rows.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    const auto* subject = findSubject(row.code);
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->Code, row.code);
    EXPECT_EQ(subject->Name, row.name);
    EXPECT_EQ(subject->Dir, row.dir);
    // Stops here on a mismatch, because front() and back() of an empty list would be undefined.
    ASSERT_EQ(subject->TopicTypes.size(), row.types);
    EXPECT_EQ(subject->TopicTypes.front(), row.first);
    EXPECT_EQ(subject->TopicTypes.back(), row.last);
    // The set drops duplicates, so equal sizes mean that no type is listed twice.
    std::set<std::string> distinct(subject->TopicTypes.begin(), subject->TopicTypes.end());
    EXPECT_EQ(distinct.size(), subject->TopicTypes.size());
    // Every example belongs to a question type the subject offers.
    for (const auto& [type, example] : subject->ExampleMap) {
      EXPECT_TRUE(distinct.contains(type)) << type;
    }
  }
  // Only the exact code finds a subject: the display name, another case, the empty string and the
  // folder "math" of "shuxue" all give null.
  for (std::string_view unknown : {"数学", "Shuxue", "", "math"}) {
    EXPECT_EQ(findSubject(unknown), nullptr) << unknown;
  }
  // This type is neither first nor last in its list, so the rows above do not cover it.
  const auto& english = findSubject("yingyu")->TopicTypes;
  EXPECT_NE(std::find(english.begin(), english.end(), "补全-内容"), english.end());
}

TEST(Catalogue, ExampleSelection) {
  struct Case {
    std::string code, type, example;
  };
  // An empty or unknown type gives "example_qa", and so do some types the subject does offer, such
  // as the last one of "shuxue".
  const std::vector<Case> cases = {
      {"shuxue", "证明题", "example_qa"},
      {"shuxue", "", "example_qa"},
      {"shuxue", "不存在的题型", "example_qa"},
      {"shuxue", "简便计算", "example_simple_calc"},
      {"dili", "地图阅读", "example_mapping"},
      {"dili", "数据分析", "example_case_analysis"},
      {"dili", "环境问题", "example_qa"},
      {"yingyu", "补全-选项", "example_qa_completion_options"},
      {"yingyu", "问答", "example_qa"},
      {"yuwen", "字音字形", "example_character_pronunciation"},
      {"zhengzhi", "多选", "example_multiple_choice"},
      {"lishi", "时间线整理", "example_timeline"},
  };
  for (const auto& c : cases) {
    // The result of findSubject is dereferenced unchecked, so each code in the table must exist in
    // the catalogue.
    EXPECT_EQ(exampleName(*findSubject(c.code), c.type), c.example) << c.code << " " << c.type;
  }
}

TEST(Catalogue, EveryExampleAndOperationTemplateIsEmbedded) {
  std::set<std::string> files;
  for (const auto& file : embedded::resources()) files.emplace(file.path);
  for (const auto& [code, subject] : subjectCatalogue()) {
    // Seeded by hand because exampleName can fall back to it whatever ExampleMap holds. The set
    // also checks an example shared by several types just once.
    std::set<std::string> examples = {"example_qa"};
    for (const auto& [type, example] : subject.ExampleMap) examples.insert(example);
    for (const auto& example : examples) {
      EXPECT_TRUE(files.contains(subject.Dir + "/" + example + ".txt")) << subject.Dir << "/" << example;
    }
    for (auto item : itemSet()) {
      // Each operation needs both halves in each subject's folder, for example
      // "math/topic_answer_system.txt" and "math/topic_answer_user.txt".
      for (std::string_view side : {"_system.txt", "_user.txt"}) {
        auto name = subject.Dir + "/" + std::string(item) + std::string(side);
        EXPECT_TRUE(files.contains(name)) << name;
      }
    }
  }
}

TEST(Catalogue, ItemSet) {
  // Compares the order as well as the names.
  EXPECT_EQ(std::vector<std::string_view>(itemSet().begin(), itemSet().end()),
            (std::vector<std::string_view>{"topic_format", "topic_answer", "topic_analysis",
                                           "topic_complete"}));
  for (std::string_view item : {"topic_answer", "topic_complete"}) EXPECT_TRUE(isItem(item));
  // Matching is exact: another case or a trailing space is enough to be refused.
  for (std::string_view item : {"topic_solve", "Topic_answer", "", "topic_answer "}) {
    EXPECT_FALSE(isItem(item)) << item;
  }
}

TEST(Catalogue, OCRTypesInTableOrder) {
  const auto& types = ocrTypes();
  // Has to hold before types.back() is used below.
  ASSERT_EQ(types.size(), 6u);
  std::vector<std::string> codes;
  for (const auto& t : types) codes.push_back(t.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"", "only_topic", "ck2", "latex", "html", "zyb"}));
  // Fixes the key order and that Chinese text is written unescaped. In the raw string \\mathrm is
  // JSON's escape for a single backslash.
  EXPECT_EQ(jsonEncode(toJson(types.back())),
            R"({"code":"zyb","name":"作业帮","description":"作业帮格式，\\mathrm单位，\\dfrac分数"})");
}

}  // namespace
}  // namespace brisel::services
