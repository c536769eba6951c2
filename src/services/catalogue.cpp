/*
 * Holds the fixed tables behind the question services: subjects with their question types and
 * example names, the operation names, and the OCR styles. The subject and OCR tables are built on
 * first use and then only read, so references and pointers into them stay valid while the program
 * runs. A caller usually goes from a subject code through `findSubject` to a row, and from that
 * row and a question type through `exampleName` to an example name.
 */
#include "services/catalogue.hpp"

#include <algorithm>
#include <array>

#include <boost/json/object.hpp>

namespace brisel::services {

namespace {

constexpr std::string_view kDefaultExample = "example_qa";

constexpr std::array<std::string_view, 4> kItems = {
    "topic_format",
    "topic_answer",
    "topic_analysis",
    "topic_complete",
};

// Rows are filled by position, in the order Code, Name, Dir, TopicTypes, ExampleMap. Each key of
// an ExampleMap must match its question type character for character, or the lookup falls back to
// the default. "证明题" under "shuxue" is offered without an entry and so gets "example_qa". Two
// types may share an example, as "地图题" and "地图阅读" do.
std::unordered_map<std::string, SubjectConfig> buildCatalogue() {
  std::vector<SubjectConfig> rows = {
      {"shuxue", "数学", "math",
       {"问答", "单选", "填空", "计算题", "解方程", "简便计算", "证明题"},
       {{"问答", "example_qa"},
        {"单选", "example_single_choice"},
        {"填空", "example_fill_blank"},
        {"计算题", "example_calculation"},
        {"解方程", "example_equation"},
        {"简便计算", "example_simple_calc"}}},
      {"yuwen", "语文", "yuwen",
       {"单选", "填空", "阅读理解", "作文", "默写", "词语解释", "文言文", "诗歌鉴赏", "词语搭配",
        "猜字谜", "字音字形", "文学常识", "句式转换", "对联", "标点符号"},
       {{"单选", "example_single_choice"},
        {"填空", "example_fill_blank"},
        {"阅读理解", "example_reading"},
        {"作文", "example_composition"},
        {"默写", "example_dictation"},
        {"词语解释", "example_word_explanation"},
        {"文言文", "example_classical_chinese"},
        {"诗歌鉴赏", "example_poetry_appreciation"},
        {"词语搭配", "example_word_collocation"},
        {"猜字谜", "example_character_riddle"},
        {"字音字形", "example_character_pronunciation"},
        {"文学常识", "example_literary_knowledge"},
        {"句式转换", "example_sentence_transformation"},
        {"对联", "example_couplet"},
        {"标点符号", "example_punctuation"}}},
      {"wuli", "物理", "physics",
       {"问答", "单选", "填空", "计算题", "实验题", "理论推导"},
       {{"问答", "example_qa"},
        {"单选", "example_single_choice"},
        {"填空", "example_fill_blank"},
        {"计算题", "example_calculation"},
        {"实验题", "example_experiment"},
        {"理论推导", "example_theory"}}},
      {"huaxue", "化学", "chemistry",
       {"问答", "单选", "填空", "计算题", "实验题", "反应方程式"},
       {{"问答", "example_qa"},
        {"单选", "example_single_choice"},
        {"填空", "example_fill_blank"},
        {"计算题", "example_calculation"},
        {"实验题", "example_experiment"},
        {"反应方程式", "example_reaction"}}},
      {"shengwu", "生物", "biology",
       {"问答", "单选", "填空", "实验题"},
       {{"问答", "example_qa"},
        {"单选", "example_single_choice"},
        {"填空", "example_fill_blank"},
        {"实验题", "example_experiment"}}},
      {"yingyu", "英语", "english",
       {"单选", "填空", "判断题", "阅读问答", "阅读判断", "阅读选择", "任务型阅读", "补全-内容",
        "补全-选项", "连词成句", "排序", "连线题"},
       {{"单选", "example_single_choice"},
        {"填空", "example_fill_blank"},
        {"判断题", "example_judgement"},
        {"阅读问答", "example_qa_reading"},
        {"阅读判断", "example_qa_judgement"},
        {"阅读选择", "example_qa_reading_choice"},
        {"任务型阅读", "example_qa_task"},
        {"补全-内容", "example_qa_completion_content"},
        {"补全-选项", "example_qa_completion_options"},
        {"连词成句", "example_qa_sentence"},
        {"排序", "example_qa_order"},
        {"连线题", "example_qa_matching"}}},
      {"zhengzhi", "政治", "politics",
       {"问答", "单选", "多选", "填空", "简答", "论述题"},
       {{"问答", "example_qa"},
        {"单选", "example_single_choice"},
        {"多选", "example_multiple_choice"},
        {"填空", "example_fill_blank"},
        {"简答", "example_short_answer"},
        {"论述题", "example_essay"}}},
      {"lishi", "历史", "history",
       {"问答", "单选", "填空", "史料分析", "时间线整理", "历史比较"},
       {{"问答", "example_qa"},
        {"单选", "example_single_choice"},
        {"填空", "example_fill_blank"},
        {"史料分析", "example_analysis"},
        {"时间线整理", "example_timeline"},
        {"历史比较", "example_comparison"}}},
      {"dili", "地理", "geography",
       {"问答", "单选", "填空", "阅读理解", "案例分析", "地图题", "地图阅读", "数据分析",
        "环境问题"},
       {{"问答", "example_qa"},
        {"单选", "example_single_choice"},
        {"填空", "example_fill_blank"},
        {"阅读理解", "example_reading"},
        {"案例分析", "example_case_analysis"},
        {"地图题", "example_mapping"},
        {"地图阅读", "example_mapping"},
        {"数据分析", "example_case_analysis"},
        {"环境问题", "example_qa"}}},
  };
  std::unordered_map<std::string, SubjectConfig> catalogue;
  for (auto& row : rows) {
    // The key is copied out before the row is moved into the map, and the stored row keeps its own
    // Code. `emplace` keeps the first row of a repeated code and silently drops later ones, so a
    // new subject needs a code of its own.
    auto code = row.Code;
    catalogue.emplace(std::move(code), std::move(row));
  }
  return catalogue;
}

}  // namespace

const std::unordered_map<std::string, SubjectConfig>& subjectCatalogue() {
  // Initialisation of a local static is thread-safe, so simultaneous first callers wait for one
  // build and then share the same map.
  static const auto catalogue = buildCatalogue();
  return catalogue;
}

const SubjectConfig* findSubject(std::string_view code) {
  const auto& catalogue = subjectCatalogue();
  // The map's default hash takes no string view, so each lookup builds a temporary string key.
  auto it = catalogue.find(std::string(code));
  // The pointer leads into the shared map, so the caller must not delete it; an unknown code gives
  // null, to be checked before use.
  return it == catalogue.end() ? nullptr : &it->second;
}

std::string_view exampleName(const SubjectConfig& subject, std::string_view topicType) {
  auto it = subject.ExampleMap.find(std::string(topicType));
  // The result is a view into the subject's own map or of the constant, so it must not outlive
  // `subject`; with a row from `findSubject` it holds for the whole run. For "dili", "数据分析" gives
  // "example_case_analysis", while a type the row lacks gives "example_qa".
  return it == subject.ExampleMap.end() ? kDefaultExample : std::string_view(it->second);
}

// The array has static storage, so the span stays valid after the call.
std::span<const std::string_view> itemSet() { return kItems; }

bool isItem(std::string_view item) {
  // Exact and case-sensitive: "topic_answer" passes, "Topic_Answer" and "answer" do not. A scan is
  // enough for four entries.
  return std::find(kItems.begin(), kItems.end(), item) != kItems.end();
}

const std::vector<OCRTypeInfo>& ocrTypes() {
  // A vector and not a map, so that the styles keep the order written here. The doubled
  // backslashes are source escapes: the text itself reads \mathrm and \dfrac.
  static const std::vector<OCRTypeInfo> types = {
      {"", "默认", "普通文字识别"},
      {"only_topic", "仅题干", "只识别题目题干"},
      {"ck2", "数学CK2", "数学内容识别，双$$包裹"},
      {"latex", "LaTeX", "LaTeX格式，单$包裹"},
      {"html", "HTML", "HTML格式，含样式标注"},
      {"zyb", "作业帮", "作业帮格式，\\mathrm单位，\\dfrac分数"},
  };
  return types;
}

boost::json::value toJson(const OCRTypeInfo& info) {
  // The strings are copied into the object, so the result does not depend on `info`. Boost.JSON
  // keeps members in insertion order.
  return boost::json::object{
      {"code", info.code}, {"name", info.name}, {"description", info.description}};
}

boost::json::value toJson(const DisciplineInfo& info) {
  return boost::json::object{{"code", info.code}, {"name", info.name}};
}

}  // namespace brisel::services
