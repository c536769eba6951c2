#pragma once

#include <string_view>

// Texts of the question-processing services that reach clients or logs.
namespace brisel::services::texts {

// "不支持的学科: <code as received>"
inline constexpr std::string_view kUnsupportedSubject = "不支持的学科: {}";
inline constexpr std::string_view kMissingDiscipline = "缺少 discipline 参数";

}  // namespace brisel::services::texts
