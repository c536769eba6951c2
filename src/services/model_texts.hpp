#pragma once

#include <string_view>

// Texts of the model call helpers and the solve service that reach clients or logs. Templates are
// fmt format strings; a wrapping text is the prefix that Error::wrap puts before its cause.
namespace brisel::services::texts {

// Model call helpers.
inline constexpr std::string_view kSystemStamp = "[request_time: {}]\n{}";
inline constexpr std::string_view kSystemPromptRecord = "LLM system prompt";
inline constexpr std::string_view kPromptAttr = "prompt";

inline constexpr std::string_view kInvalidImageData = "invalid image data format";
inline constexpr std::string_view kDownloadFailed = "下载图片失败";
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
inline constexpr std::string_view kSolveImageMode = "[解题] 使用图片模式";
inline constexpr std::string_view kSolveTextMode = "[解题] 使用文本模式";
inline constexpr std::string_view kSolveCallFailedLog = "[解题] AI 调用失败: {}";
inline constexpr std::string_view kSolveCallFailed = "AI 调用失败";
inline constexpr std::string_view kSolveDone = "[解题] 完成, 输出长度={}";

// Solve service: the streamed call.
inline constexpr std::string_view kStreamRefType = "llm_solve_stream";
inline constexpr std::string_view kStreamStart = "[解题流] 学科={} 类型={} 模型={}";
inline constexpr std::string_view kStreamCallFailedLog = "[解题流] AI 流式调用失败: {}";
inline constexpr std::string_view kStreamCallFailed = "AI 流式调用失败";
inline constexpr std::string_view kStreamReceiving = "[解题流] 开始接收流式响应";
inline constexpr std::string_view kStreamRecvFailedLog = "[解题流] 接收失败: {}";
inline constexpr std::string_view kStreamRecvFailed = "流式接收失败";
inline constexpr std::string_view kStreamDone = "[解题流] 完成, 接收 {} 个 chunks";

}  // namespace brisel::services::texts
