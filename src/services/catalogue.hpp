#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

namespace brisel::services {

// One subject of the catalogue. Internal; never serialised.
struct SubjectConfig {
  std::string Code;                     // the `discipline` value requests use, e.g. "shuxue"
  std::string Name;                     // display name, e.g. "数学"
  std::string Dir;                      // template folder, e.g. "math"
  std::vector<std::string> TopicTypes;  // question types, in the order clients are offered them
  std::unordered_map<std::string, std::string> ExampleMap;  // question type -> example name
};

// Subject code -> row. Built on first use, never changed afterwards; read without locks.
const std::unordered_map<std::string, SubjectConfig>& subjectCatalogue();

// The row whose code is exactly `code` (case-sensitive), or null.
const SubjectConfig* findSubject(std::string_view code);

// The example file's name (without ".txt") for a question type: the subject's ExampleMap entry,
// else "example_qa" (also for an absent type, which counts as "").
std::string_view exampleName(const SubjectConfig& subject, std::string_view topicType);

// The operations of the run endpoints: "topic_format", "topic_answer", "topic_analysis",
// "topic_complete".
std::span<const std::string_view> itemSet();
bool isItem(std::string_view item);

// One output style of the OCR service.
struct OCRTypeInfo {
  std::string code;
  std::string name;
  std::string description;
};
boost::json::value toJson(const OCRTypeInfo& info);

// The six OCR styles in table order; the first, the default, has the empty code.
const std::vector<OCRTypeInfo>& ocrTypes();

// One entry of the subject list endpoint.
struct DisciplineInfo {
  std::string code;
  std::string name;
};
boost::json::value toJson(const DisciplineInfo& info);

}  // namespace brisel::services
