#pragma once

#include <string_view>

// Every text the prompt registry writes to the diagnostic log or puts into an error.
namespace brisel::prompts::texts {

// Diagnostic log records of the loader and their attribute keys.
inline constexpr std::string_view kCompileFailed = "解析模板失败";
inline constexpr std::string_view kIncludeNotFound = "include 文件未找到";
inline constexpr std::string_view kLoaded = "提示词模板加载完成";
inline constexpr std::string_view kKeyName = "name";
inline constexpr std::string_view kKeyError = "error";
inline constexpr std::string_view kKeyPath = "path";
inline constexpr std::string_view kKeyBaseDir = "baseDir";
inline constexpr std::string_view kKeyCount = "count";

// Render failures: the context (template name) and the cause when the name is not in the set
// (requested name and the set's own name, both quoted).
inline constexpr std::string_view kRenderFailed = "渲染模板 {}";
inline constexpr std::string_view kNoTemplate = "template: no template {} associated with template {}";

// Include expansion, reported under kCompileFailed.
inline constexpr std::string_view kIncludeCycle = "include cycle: {}";
inline constexpr std::string_view kIncludeCycleArrow = " -> ";
inline constexpr std::string_view kTooManyIncludes = "more than {} includes expanded";
inline constexpr std::string_view kExpansionTooLarge = "expanded text exceeds {} bytes";

// Template engine: where a message arises (template name, line[, column]) and what it says.
inline constexpr std::string_view kCompileError = "template: {}:{}: {}";
inline constexpr std::string_view kExecuteError = "template: {}:{}:{}: executing \"{}\" at <{}>: {}";

inline constexpr std::string_view kUnclosedAction = "unclosed action";
inline constexpr std::string_view kUnexpectedEof = "unexpected EOF";
inline constexpr std::string_view kUnexpectedElse = "unexpected {{else}}";
inline constexpr std::string_view kUnexpectedEnd = "unexpected {{end}}";
inline constexpr std::string_view kElseAfterElse = "unexpected {{else}} after {{else}} in the same block";
inline constexpr std::string_view kMissingValue = "missing value for {}";
inline constexpr std::string_view kCommand = "command";
inline constexpr std::string_view kOperand = "operand";
inline constexpr std::string_view kUndefinedFunction = "function {} not defined";
inline constexpr std::string_view kUnsupportedKeyword = "keyword {} is not supported";
inline constexpr std::string_view kUnexpectedCharacter = "unexpected {} in action";
inline constexpr std::string_view kUnexpectedToken = "unexpected {} in {}";
inline constexpr std::string_view kUnterminatedString = "unterminated quoted string";
inline constexpr std::string_view kBadString = "malformed string literal {}";
inline constexpr std::string_view kUnclosedParen = "unclosed left paren";
inline constexpr std::string_view kUnexpectedParen = "unexpected right paren";
inline constexpr std::string_view kNotAFunction = "can't give argument to non-function {}";
inline constexpr std::string_view kTooDeep = "nested deeper than {} levels";

inline constexpr std::string_view kErrorCalling = "error calling {}: {}";
inline constexpr std::string_view kIncompatibleTypes = "incompatible types for comparison";
inline constexpr std::string_view kMissingComparand = "missing argument for comparison";
inline constexpr std::string_view kArgCount = "wrong number of args for {}: want {} got {}";
inline constexpr std::string_view kArgCountAtLeast = "wrong number of args for {}: want at least {} got {}";

// The same compile faults as the prompt editor shows them, with the line of the user's file.
inline constexpr std::string_view kZhAtLine = "第 {} 行: {}";
inline constexpr std::string_view kZhUnclosedAction = "未闭合的 {{ }}";
inline constexpr std::string_view kZhUnexpectedEof = "未闭合的 {{if}}";
inline constexpr std::string_view kZhUnexpectedElse = "多余的 {{else}}";
inline constexpr std::string_view kZhUnexpectedEnd = "多余的 {{end}}";
inline constexpr std::string_view kZhElseAfterElse = "同一个 {{if}} 中 {{else}} 之后又出现 {{else}}";
inline constexpr std::string_view kZhMissingCommand = "{{ }} 中缺少内容";
inline constexpr std::string_view kZhMissingCondition = "{{if}} 缺少条件";
inline constexpr std::string_view kZhUndefinedFunction = "未定义的函数 {}";
inline constexpr std::string_view kZhUnsupportedKeyword = "不支持的关键字 {}";
inline constexpr std::string_view kZhUnexpectedCharacter = "动作中出现意外的字符 {}";
inline constexpr std::string_view kZhUnexpectedToken = "{}中出现意外的 {}";
inline constexpr std::string_view kZhOperand = "操作数";
inline constexpr std::string_view kZhKeywordAction = "{{{{{}}}}}";  // "{{end}}" for "end"
inline constexpr std::string_view kZhUnterminatedString = "未闭合的字符串";
inline constexpr std::string_view kZhBadString = "无效的字符串 {}";
inline constexpr std::string_view kZhUnclosedParen = "未闭合的左括号";
inline constexpr std::string_view kZhUnexpectedParen = "多余的右括号";
inline constexpr std::string_view kZhNotAFunction = "{} 不是函数，不能带参数";
inline constexpr std::string_view kZhTooDeep = "嵌套超过 {} 层";
inline constexpr std::string_view kZhIncludeCycle = "include 循环: {}";
inline constexpr std::string_view kZhTooManyIncludes = "展开的 include 超过 {} 个";
inline constexpr std::string_view kZhExpansionTooLarge = "展开后的文本超过 {} 字节";

// Overrides: a user file that replaces the built-in template of its name.
inline constexpr std::string_view kOverrideBroken = "提示词覆盖文件无效，改用内置模板";
inline constexpr std::string_view kKeyFile = "file";
inline constexpr std::string_view kKeyLine = "line";

// Printed for a value that is absent, or for any value when the map is null.
inline constexpr std::string_view kNoValue = "<no value>";

}  // namespace brisel::prompts::texts
