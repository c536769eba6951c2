#pragma once

#include <string_view>

// Texts of the OCR, content review, rewrite and pairing services that reach clients or logs.
// A wrapping text is the prefix that Error::wrap puts before its cause; the texts these services
// share with the solve service ("图片处理失败", the stream failures, the "error" attribute) live in
// model_texts.hpp.
namespace brisel::services::texts {

// The thinking mode the OCR and rewrite services always ask for.
inline constexpr std::string_view kThinkingOff = "disabled";

// OCR service.
inline constexpr std::string_view kOcrRefType = "ocr";
inline constexpr std::string_view kOcrZybStyle = "zyb";
inline constexpr std::string_view kOcrZybTemplate = "ocr/zyb.txt";
inline constexpr std::string_view kOcrTemplate = "ocr/system.txt";
inline constexpr std::string_view kOcrTypeValue = "ocr_type";
inline constexpr std::string_view kOcrStamp = "ts:{}";
inline constexpr std::string_view kOcrRenderFailed = "渲染 OCR 提示词失败";
inline constexpr std::string_view kOcrCallFailedRecord = "OCR AI 请求失败";
inline constexpr std::string_view kOcrCallFailed = "OCR 识别失败";
inline constexpr std::string_view kOcrDone = "OCR 完成";
inline constexpr std::string_view kTextLenAttr = "textLen";

// Content review service.
inline constexpr std::string_view kReviewRefType = "content_review";
inline constexpr std::string_view kReviewImageFallback = "内容审核图片下载失败，降级为纯文本";
inline constexpr std::string_view kUrlAttr = "url";
inline constexpr std::string_view kReviewDone = "内容审核完成";

// Rewrite service.
inline constexpr std::string_view kRewriteRefType = "rewrite";
inline constexpr std::string_view kRewriteTemplate = "rewrite/system.txt";
inline constexpr std::string_view kRewriteRenderFailed = "渲染改写提示词失败";
inline constexpr std::string_view kRewriteFailed = "改写失败";
inline constexpr std::string_view kRewriteDone = "改写完成";

// Topic–answer pairing service.
inline constexpr std::string_view kPairRefType = "topic_answer_pair";
inline constexpr std::string_view kPairTopicOcrFailed = "题目 OCR 失败";
inline constexpr std::string_view kPairAnswerOcrFailed = "答案 OCR 失败";
inline constexpr std::string_view kPairTopicLabel = "题目文本：\n";
inline constexpr std::string_view kPairAnswerLabel = "\n\n答案文本：\n";
inline constexpr std::string_view kPairCallFailed = "AI 配对调用失败";
inline constexpr std::string_view kPairDecodeFailed = "题答配对 JSON 解析失败，返回空数组";
inline constexpr std::string_view kPairNotArray =
    "json: cannot unmarshal {} into value of type []{}";
inline constexpr std::string_view kTextAttr = "text";
inline constexpr std::string_view kPairDone = "题答配对完成";
inline constexpr std::string_view kPairsAttr = "pairs";
inline constexpr std::string_view kPairSeparator = "\n\n";

}  // namespace brisel::services::texts
