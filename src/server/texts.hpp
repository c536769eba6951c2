#pragma once

#include <string_view>

// Texts of the API server core.
namespace brisel::server::texts {

inline constexpr std::string_view kListenHost = "0.0.0.0";
inline constexpr std::string_view kLocalListenHost = "127.0.0.1";

// The control panel's own status probes carry this header (value "1") and leave no access record.
inline constexpr std::string_view kProbeHeader = "X-Brisel-Probe";
inline constexpr std::string_view kProbeValue = "1";

// Cross-origin policy.
inline constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";
inline constexpr std::string_view kAllowCredentials = "Access-Control-Allow-Credentials";
inline constexpr std::string_view kAllowMethods = "Access-Control-Allow-Methods";
inline constexpr std::string_view kAllowHeaders = "Access-Control-Allow-Headers";
inline constexpr std::string_view kExposeHeaders = "Access-Control-Expose-Headers";
inline constexpr std::string_view kMaxAge = "Access-Control-Max-Age";
inline constexpr std::string_view kVary = "Vary";
inline constexpr std::string_view kAllowedMethods = "GET,POST,PUT,DELETE,OPTIONS";
inline constexpr std::string_view kAllowedHeaders = "Origin,Content-Type,Authorization,X-Ovk-Key";
inline constexpr std::string_view kExposedHeaders = "Content-Length";
inline constexpr std::string_view kPreflightMaxAge = "0";
inline constexpr std::string_view kTrue = "true";
inline constexpr std::string_view kVaryOrigin = "Origin";
inline constexpr std::string_view kVaryRequestMethod = "Access-Control-Request-Method";
inline constexpr std::string_view kVaryRequestHeaders = "Access-Control-Request-Headers";

// Access control: the names a Host may carry when the service listens on 127.0.0.1 only, the
// access key's headers and the refusals.
inline constexpr std::string_view kLoopbackIPv4 = "127.0.0.1";
inline constexpr std::string_view kLoopbackIPv6 = "[::1]";
inline constexpr std::string_view kLocalhostName = "localhost";
inline constexpr std::string_view kAuthorization = "Authorization";
inline constexpr std::string_view kBearerPrefix = "Bearer ";
inline constexpr std::string_view kApiKeyHeader = "X-API-Key";
inline constexpr std::string_view kAllowedHeadersWithKey =
    "Origin,Content-Type,Authorization,X-Ovk-Key,X-API-Key";
inline constexpr std::string_view kRequestPrivateNetwork =
    "Access-Control-Request-Private-Network";
inline constexpr std::string_view kAllowPrivateNetwork = "Access-Control-Allow-Private-Network";
inline constexpr std::string_view kWwwAuthenticate = "WWW-Authenticate";
inline constexpr std::string_view kBearerChallenge = "Bearer";
inline constexpr std::string_view kUnauthorized = "未授权: 缺少或错误的访问密钥";
inline constexpr std::string_view kOriginRefused = "禁止访问: 来源不在允许列表中";
inline constexpr std::string_view kForeignHost = "拒绝访问: 请用 127.0.0.1 或 localhost 访问本服务";

// Recovery report on standard error: "[Recovery] <date> handler failed: <what>".
inline constexpr std::string_view kRecoveryReport = "[Recovery] {} handler failed: {}\n";
inline constexpr std::string_view kUnknownFailure = "unknown exception";

}  // namespace brisel::server::texts
