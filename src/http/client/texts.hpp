/*
 * Holds the wording of the client's errors and its default User-Agent. The exchange code fills a
 * step's placeholders by position and then wraps the result behind the kExchange prefix, so those
 * texts leave out method and URL.
 */
#pragma once

#include <string_view>

// Texts of the HTTP client that reach users and logs. Templates are fmt format strings.
namespace brisel::http::client_texts {

inline constexpr std::string_view kBadUrl = "invalid URL \"{}\"";
inline constexpr std::string_view kUnsupportedScheme = "unsupported protocol scheme \"{}\"";
inline constexpr std::string_view kMissingHost = "no host in URL \"{}\"";
inline constexpr std::string_view kBadPort = "invalid port \"{}\"";

// Prefix of every exchange error: method and URL, e.g. "POST https://host/v1/chat/completions".
inline constexpr std::string_view kExchange = "{} {}";
inline constexpr std::string_view kLookup = "lookup {}: {}";
inline constexpr std::string_view kConnect = "connect {}:{}: {}";
inline constexpr std::string_view kPeerRefused = "connect {}:{}: address not allowed";
inline constexpr std::string_view kConnectTimeout = "connect {}:{}: timed out";
inline constexpr std::string_view kTlsHandshake = "TLS handshake with {}: {}";
inline constexpr std::string_view kTlsVerify = "TLS handshake with {}: certificate verification failed: {}";
inline constexpr std::string_view kWrite = "write request: {}";
// Also covers a head that outgrows the parser's 64 KiB header limit.
inline constexpr std::string_view kReadHead = "read response: {}";
inline constexpr std::string_view kReadBody = "read response body: {}";
// The number is the configured limit, not the size received: with a limit of 100 and 90 delivered,
// a 20-byte piece fails and reports 100. With cutBody set, the piece is shortened instead.
inline constexpr std::string_view kBodyTooLarge = "response body larger than {} bytes";
inline constexpr std::string_view kTooManyRedirects = "stopped after {} redirects";
// Gives way to the context's reason or the cancellation error when either applies.
inline constexpr std::string_view kStreamClosed = "response body closed";

// Set only when the request's own User-Agent is absent or empty.
inline constexpr std::string_view kUserAgent = "Brisel/1.0";

}  // namespace brisel::http::client_texts
