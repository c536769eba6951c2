#pragma once

#include <string_view>

// Texts the HTTP machinery puts on the wire or in the diagnostic log.
namespace brisel::http::server_texts {

inline constexpr std::string_view kContentTypeJSON = "application/json; charset=utf-8";
inline constexpr std::string_view kContentTypeText = "text/plain";
inline constexpr std::string_view kContentTypeTextUTF8 = "text/plain; charset=utf-8";

inline constexpr std::string_view kNotFound = "404 page not found";
inline constexpr std::string_view kBadRequest = "400 Bad Request";
inline constexpr std::string_view kHeaderTooLarge = "431 Request Header Fields Too Large";
inline constexpr std::string_view kBodyTooLarge = "413 Payload Too Large";
inline constexpr std::string_view kNotImplemented = "501 Not Implemented";

// Listener failures: "listen tcp 0.0.0.0:8080: bind: Address already in use".
inline constexpr std::string_view kListenFailed = "listen tcp {}: {}: {}";
inline constexpr std::string_view kInvalidPort = "listen tcp: address {}: invalid port";

// Diagnostic records.
inline constexpr std::string_view kHandlerFailed = "http: handler failed";
inline constexpr std::string_view kAcceptFailed = "http: accept failed";

}  // namespace brisel::http::server_texts
