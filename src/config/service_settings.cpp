/*
 * Checks service settings and names the first problem found. Web origins go through a small
 * hand-written parser: isOrigin splits off the scheme, isHostAndPort separates host and port, and
 * the character tests judge the pieces. It looks at form only and resolves no names.
 */
#include "config/service_settings.hpp"

#include <cctype>

#include <fmt/format.h>

#include "config/texts.hpp"

namespace brisel::config {

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The limit of five digits keeps the sum at 99999 or less, far from overflow. "0" and "65536" are
// refused, while "00080" passes as 80.
bool isPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The host part of an origin: a name, an IPv4 address or a bracketed IPv6 address, then an
// optional ":<port>"; nothing else (no path, user, query or trailing slash).
bool isHostAndPort(std::string_view rest) {
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    // Refuses a bracket that is never closed and the empty "[]".
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : rest.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    // For "[::1]:8080" the bracket closes at 4, leaving ":8080", whose digits go to isPort.
    auto after = rest.substr(close + 1);
    if (after.empty()) return true;
    return after.front() == ':' && isPort(after.substr(1));
  }
  // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves ":1" as its
  // port.
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (!isPort(port)) return false;
  }
  // Catches ":8080" and an origin that ends right after "://".
  if (host.empty()) return false;
  for (char c : host) {
    if (!isHostChar(c)) return false;
  }
  return true;
}

bool isOrigin(std::string_view origin) {
  auto separator = origin.find("://");
  if (separator == 0 || separator == std::string_view::npos) return false;
  for (char c : origin.substr(0, separator)) {
    if (!isSchemeChar(c)) return false;
  }
  // Skips the three characters of "://". A trailing slash stays in the rest and is refused there,
  // since '/' is neither a host character nor a digit.
  return isHostAndPort(origin.substr(separator + 3));
}

}  // namespace

bool ServiceSettings::localOnly() const { return listen == kListenLocal; }

Status validate(const ServiceSettings& s) {
  if (s.listen != kListenAll && s.listen != kListenLocal) {
    return fail(fmt::format(text::kBadListen, s.listen));
  }
  // An empty key is acceptable as long as none is required.
  if (s.api_key_required && s.access_key.empty()) return fail(std::string(text::kEmptyAccessKey));
  for (const auto& origin : s.allowed_origins) {
    if (!isOrigin(origin)) return fail(fmt::format(text::kBadOrigin, origin));
  }
  return {};
}

}  // namespace brisel::config
