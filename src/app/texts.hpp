/*
 * Holds the host's messages, format patterns, paths and protocol names as compile-time views, each
 * with one definition shared by the sources that include it. A pattern's {} marks are filled in
 * order by its caller, so their number and order must stay in step with the arguments passed:
 * StartService, for one, gives kUsingProvider the name, the main model and the OCR model. Fixed
 * texts are copied into a std::string where they become an error.
 */
#pragma once

#include <string_view>

// Texts of the desktop host: the controller's log lines and errors as the page receives them,
// the control bridge's wire texts and the process entry's messages.
namespace brisel::app::texts {

// Controller: start-up.
inline constexpr std::string_view kStarted = "应用启动完成";

// Controller: providers and port.
inline constexpr std::string_view kSavingProviders = "保存 {} 个提供商配置";
inline constexpr std::string_view kSaveConfigFailed = "保存配置失败: {}";
inline constexpr std::string_view kConfigSaved = "配置保存成功";
inline constexpr std::string_view kPortOutOfRange = "端口范围必须在 1-65535 之间";
inline constexpr std::string_view kSavePortFailed = "保存端口配置失败: {}";
inline constexpr std::string_view kPortSaved = "端口配置已保存: {}";
inline constexpr std::string_view kSaveSettingsFailed = "保存服务设置失败: {}";
inline constexpr std::string_view kSettingsSaved = "服务设置已保存，重启服务后生效";
inline constexpr std::string_view kRetriesOutOfRange = "提供商 {} 的重试次数必须在 0-{} 之间";

// Controller: port check results.
inline constexpr std::string_view kPortInvalid = "端口范围无效";
inline constexpr std::string_view kPortUsedByService = "当前服务正在使用此端口";
inline constexpr std::string_view kPortTaken = "端口已被其他程序占用";
inline constexpr std::string_view kPortFree = "端口可用";

// Controller: the provider test sends exactly this one user message.
inline constexpr std::string_view kTestPrompt = "Hi";
// Replaces the model's own error in runTest when the test's context is done but its timed parent
// is not. A test that runs out of time keeps its original error, and a successful reply is kept
// even if a cancel came late.
inline constexpr std::string_view kTestCancelled = "已取消";

// Controller: start and stop of the service.
inline constexpr std::string_view kAlreadyRunning = "服务已在运行";
// Goes to the log while the caller gets kNoEnabledProvider; both follow a null from
// GetDefaultProvider, which means no list or no enabled entry.
inline constexpr std::string_view kNoEnabledProviderLog = "启动服务失败: 没有启用的提供商";
inline constexpr std::string_view kNoEnabledProvider = "没有启用的提供商，请先配置";
// The last slot shows the configured OCR model, so it is blank when none is set, although the main
// model then does that work.
inline constexpr std::string_view kUsingProvider = "使用提供商: {} (主模型: {}, OCR模型: {})";
inline constexpr std::string_view kCreatingMainModel = "正在创建主模型...";
// Prefix of the error (and of its log line) when the main model cannot be built.
inline constexpr std::string_view kMainModelFailed = "创建主模型失败";
inline constexpr std::string_view kMainModelCreated = "主模型创建成功";
inline constexpr std::string_view kCreatingOCRModel = "正在创建 OCR 模型: {}";
// Fails the whole start, even though the main model has already been built by then.
inline constexpr std::string_view kOCRModelFailed = "创建 OCR 模型失败";
inline constexpr std::string_view kOCRModelCreated = "OCR 模型创建成功";
// Logged when the OCR model is unset or equals the main one; both roles then share one model
// object.
inline constexpr std::string_view kOCRUsesMainModel = "OCR 使用主模型";
// bindError picks this only when its own check of the port reports EADDRINUSE; other causes go
// into kStartFailed with the listener's message.
inline constexpr std::string_view kStartPortTaken = "启动服务失败: 端口 {} 已被占用";
inline constexpr std::string_view kStartFailed = "启动服务失败: {}";
// Takes the names joined by commas, as in "A, B", and is logged only if at least one fallback
// model was built.
inline constexpr std::string_view kFallbackProviders = "备用提供商: {}";
// A skipped provider does not fail the start; the loop goes on to the next one.
inline constexpr std::string_view kFallbackSkipped = "跳过备用提供商 {}: {}";
inline constexpr std::string_view kServiceStarted = "HTTP 服务启动在端口 {}";
// An ordinary stop ends Run with server_closed, which serve filters out before logging this.
inline constexpr std::string_view kServiceFailed = "服务异常停止: {}";
inline constexpr std::string_view kStopping = "正在停止 HTTP 服务...";
// After this the running flag is still set, until serve sees Run return and clears it.
inline constexpr std::string_view kStopFailed = "停止服务失败: {}";
inline constexpr std::string_view kStopped = "HTTP 服务已停止";

// Controller: prompt templates and their overrides.
inline constexpr std::string_view kPromptsFolder = "prompts";
inline constexpr std::string_view kPromptTempSuffix = ".tmp";
inline constexpr std::string_view kUnknownPrompt = "未知的提示词模板: {}";
inline constexpr std::string_view kPromptSaved = "提示词模板已保存: {}";
inline constexpr std::string_view kPromptReset = "提示词模板已还原为内置: {}";
inline constexpr std::string_view kSavePromptFailed = "保存提示词模板失败: {}";
inline constexpr std::string_view kResetPromptFailed = "还原提示词模板失败: {}";
inline constexpr std::string_view kPromptReadFailed = "读取提示词覆盖文件失败";
inline constexpr std::string_view kAttrFile = "file";
inline constexpr std::string_view kAttrError = "error";
// ListPrompts' states.
inline constexpr std::string_view kPromptBuiltIn = "builtin";
// PromptEntry::state is only a view, so it needs text that outlives the row, as literals do.
inline constexpr std::string_view kPromptOverride = "override";
inline constexpr std::string_view kPromptBroken = "broken";

// Controller: service addresses.
inline constexpr std::string_view kLocalURL = "http://localhost:{}";
inline constexpr std::string_view kLanURL = "http://{}:{}";
// Appended straight to a URL that ends in its port, so the leading slash is needed: without it,
// 8080 would become "8080health".
inline constexpr std::string_view kHealthPath = "/health";
inline constexpr std::string_view kLoopbackIPv4 = "127.0.0.1";

// Host events.
inline constexpr std::string_view kAccessLogEvent = "access_log";

// Control bridge.
inline constexpr std::string_view kBridgeHost = "127.0.0.1";
inline constexpr std::string_view kLocalhost = "localhost";
// The token sits after the #, a part browsers keep to themselves and do not send with the page
// request.
inline constexpr std::string_view kPanelURL = "http://127.0.0.1:{}/#token={}";
// The origins the page has under each name the bridge answers to.
inline constexpr std::string_view kPanelOrigin = "http://{}:{}";
inline constexpr std::string_view kTokenHeader = "X-Brisel-Token";
inline constexpr std::string_view kCallPath = "/bridge/call";
inline constexpr std::string_view kEventsPath = "/bridge/events";
inline constexpr std::string_view kIndexFile = "index.html";
inline constexpr std::string_view kAssetsPath = "/assets/:file";
inline constexpr std::string_view kAssetsFolder = "assets/";
inline constexpr std::string_view kNoRandomness = "no random source for the bridge token";
inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kUnknownMethod = "unknown method: {}";
inline constexpr std::string_view kBadCall = "bad call: {}";
inline constexpr std::string_view kMethodNotString = "\"method\" must be a string";
inline constexpr std::string_view kArgsNotArray = "\"args\" must be an array";
inline constexpr std::string_view kBadArgument = "argument {} of {}: {}";
inline constexpr std::string_view kCallFailed = "{} failed: {}";
inline constexpr std::string_view kNoCache = "no-cache";
inline constexpr std::string_view kNoSniff = "nosniff";

// Process entry.
inline constexpr std::string_view kPanelLine = "Control panel: {}\n";
inline constexpr std::string_view kNoDisplay = "No display found; running headless\n";
inline constexpr std::string_view kNoWindow = "{}; running headless\n";
// Takes the program's path and the errno text. It has no newline because startError makes it an
// Error's message rather than a line of output.
inline constexpr std::string_view kWindowStartFailed = "cannot start {}: {}";
inline constexpr std::string_view kFailure = "Error: {}\n";
inline constexpr std::string_view kNoStopSignals = "cannot watch for stop signals";
// The two literals join into one text; 14 spaces line the second row up with the first option.
inline constexpr std::string_view kUsage =
    "usage: brisel [--headless | --serve] [--control-port N] [--engine-threads N]\n"
    "              [--config-dir DIR]\n";
inline constexpr std::string_view kUnknownOption = "unknown option: {}";
// Zero is allowed here, unlike in kPortOutOfRange; binding to port 0 conventionally lets the
// system choose a free one.
inline constexpr std::string_view kBadControlPort = "--control-port needs a port from 0 to 65535";
inline constexpr std::string_view kBadEngineThreads =
    "--engine-threads needs a thread count from 0 (one per usable CPU) to 1024";
inline constexpr std::string_view kBadConfigDir = "--config-dir needs a folder";
// Another process holds the configuration folder (the program then ends with status 3).
inline constexpr std::string_view kInstanceRunning = "Brisel 已在运行 (进程 {})\n";

}  // namespace brisel::app::texts
