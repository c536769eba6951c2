/*
 * Gives the services one set of compile-time constants for log messages, attribute keys, call
 * labels, template paths, error prefixes and the labels placed inside a prompt. A failed model
 * call in the solve code uses two of them: a template whose placeholder takes the cause for the
 * log, and a bare prefix for the error returned. Placeholders are filled by position, so a
 * reworded template has to keep their number and order in step with the arguments at its call.
 */
#pragma once

#include <string_view>

// Texts of the question-processing services that reach clients or logs. Templates are fmt format
// strings; a wrapping text is the prefix that Error::wrap puts before its cause.
namespace brisel::services::texts {

// Subject catalogue and list endpoints.
// "不支持的学科: <code as received>"
inline constexpr std::string_view kUnsupportedSubject = "不支持的学科: {}";
inline constexpr std::string_view kMissingDiscipline = "缺少 discipline 参数";

// Model call helpers.
inline constexpr std::string_view kSystemStamp = "[request_time: {}]\n{}";
inline constexpr std::string_view kSystemPromptRecord = "LLM system prompt";
inline constexpr std::string_view kPromptAttr = "prompt";

inline constexpr std::string_view kInvalidImageData = "invalid image data format";
inline constexpr std::string_view kDownloadFailed = "下载图片失败";
inline constexpr std::string_view kAddressNotAllowed = "地址不允许";
inline constexpr std::string_view kDownloadStatus = "下载图片失败: HTTP {}";
inline constexpr std::string_view kReadImageFailed = "读取图片失败";
inline constexpr std::string_view kDefaultImageMime = "image/png";

inline constexpr std::string_view kCallRecord = "LLM call";
inline constexpr std::string_view kRefTypeAttr = "ref_type";
inline constexpr std::string_view kProviderAttr = "provider";
inline constexpr std::string_view kModelAttr = "model";

// Solve service: request checks and template rendering.
inline constexpr std::string_view kUnsupportedItem = "不支持的操作类型: {}";
inline constexpr std::string_view kTopicOrImageRequired = "题干和图片至少提供一个";
inline constexpr std::string_view kRenderSystemFailed = "渲染 system prompt 失败";
inline constexpr std::string_view kRenderUserFailed = "渲染 user prompt 失败";
inline constexpr std::string_view kRenderExampleFailed = "渲染 exp_con 失败";
inline constexpr std::string_view kTemplateAttr = "template";
inline constexpr std::string_view kErrorAttr = "error";
inline constexpr std::string_view kImageFailed = "图片处理失败";

// Solve service: the one-shot call.
inline constexpr std::string_view kSolveStart = "[解题] 学科={} 类型={} 模型={}";
// Chosen when a non-empty image goes with the message; an image that is present but empty logs
// kSolveTextMode.
inline constexpr std::string_view kSolveImageMode = "[解题] 使用图片模式";
inline constexpr std::string_view kSolveTextMode = "[解题] 使用文本模式";
inline constexpr std::string_view kSolveCallFailedLog = "[解题] AI 调用失败: {}";
inline constexpr std::string_view kSolveCallFailed = "AI 调用失败";
// The length is in bytes after trimming, so a two-character reply such as "小学" logs 6.
inline constexpr std::string_view kSolveDone = "[解题] 完成, 输出长度={}";

// Solve service: the streamed call.
inline constexpr std::string_view kStreamRefType = "llm_solve_stream";
inline constexpr std::string_view kStreamStart = "[解题流] 学科={} 类型={} 模型={}";
inline constexpr std::string_view kStreamCallFailedLog = "[解题流] AI 流式调用失败: {}";
// Also wraps a failure to pass the opening gate, which returns before kStreamStart is logged and
// leaves no kStreamCallFailedLog record.
inline constexpr std::string_view kStreamCallFailed = "AI 流式调用失败";
inline constexpr std::string_view kStreamReceiving = "[解题流] 开始接收流式响应";
inline constexpr std::string_view kStreamRecvFailedLog = "[解题流] 接收失败: {}";
// Content may already have reached the receiver by then: fragments are handed on as they arrive
// and are not taken back.
inline constexpr std::string_view kStreamRecvFailed = "流式接收失败";
// Counts only non-empty content fragments: two reasoning fragments and three content ones log 3.
inline constexpr std::string_view kStreamDone = "[解题流] 完成, 接收 {} 个 chunks";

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
// Starts with a blank line because it is appended directly to the question text; it is left out,
// newlines included, when the answer text is empty.
inline constexpr std::string_view kPairAnswerLabel = "\n\n答案文本：\n";
inline constexpr std::string_view kPairCallFailed = "AI 配对调用失败";
// Does not fail the pairing call: the reply is recorded, and the caller gets a successful response
// with empty topic and answer.
inline constexpr std::string_view kPairDecodeFailed = "题答配对 JSON 解析失败，返回空数组";
// Takes the JSON kind found, then the record name: an object reply gives "json: cannot unmarshal
// object into value of type []QuestionAnswerPair".
inline constexpr std::string_view kPairNotArray =
    "json: cannot unmarshal {} into value of type []{}";
inline constexpr std::string_view kTextAttr = "text";
inline constexpr std::string_view kPairDone = "题答配对完成";
inline constexpr std::string_view kPairsAttr = "pairs";
// Goes between elements even when one is empty: "a", "" and "c" join to "a\n\n\n\nc".
inline constexpr std::string_view kPairSeparator = "\n\n";

}  // namespace brisel::services::texts
