#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace brisel::http {

// An absolute http or https URL taken apart for a request.
struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"; the fragment is dropped

  bool tls() const { return scheme == "https"; }
  // The Host header: the host, with ":<port>" when the port is not the scheme's default.
  std::string hostHeader() const;
  std::string toString() const;
};

Result<Url> parseUrl(std::string_view text);

// Resolves a Location header value (absolute, scheme-relative, absolute-path or relative
// reference) against the URL it answered.
Result<Url> resolveUrl(const Url& base, std::string_view reference);

}  // namespace brisel::http
