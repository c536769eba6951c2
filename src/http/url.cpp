/*
 * Splits http and https URL text into scheme, host, port and request target, puts those parts back
 * together, and resolves a reference against an earlier URL. parseUrl cuts from the outside in:
 * scheme, fragment, authority, then port and target. resolveUrl sends references that carry a
 * scheme or an authority back through parseUrl; for the rest it copies the base and replaces only
 * the target. Nothing is shared between calls.
 */
#include "http/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "http/client/texts.hpp"

namespace brisel::http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::uint16_t defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The scheme of an absolute reference ("http:" ...), or empty.
std::string_view schemeOf(std::string_view ref) {
  auto colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = ref.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    // A '/' or '?' before the first colon ends up here, so "a/b:c" counts as a relative path.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return scheme;
}

std::string_view withoutFragment(std::string_view s) { return s.substr(0, s.find('#')); }

// RFC 3986 section 5.2.4, on a path without query.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 1;  // path starts with "/"
  bool trailingSlash = false;
  // The <= lets a path ending in "/" yield one last empty segment, which keeps that slash: "/a/"
  // gives "a" and "", joined again as "/a/".
  while (pos <= path.size()) {
    auto end = std::min(path.find('/', pos), path.size());
    auto seg = path.substr(pos, end - pos);
    trailingSlash = (seg == "." || seg == "..");
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else if (seg != ".") {
      out.push_back(seg);
    }
    pos = end + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  // A final dot segment names a directory: "/a/b/.." leaves "a" and becomes "/a/".
  if (trailingSlash || result.empty()) result += '/';
  return result;
}

std::string normaliseTarget(std::string_view target) {
  auto q = target.find('?');
  auto path = target.substr(0, q);
  // The query is set aside first, so dots and slashes inside it stay as written.
  std::string query(q == std::string_view::npos ? "" : target.substr(q));
  return removeDotSegments(path) + query;
}

}  // namespace

std::string Url::hostHeader() const {
  // Only an IPv6 literal holds a colon; "::1" with port 8080 over http gives "[::1]:8080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != defaultPort(scheme)) h += fmt::format(":{}", port);
  return h;
}

std::string Url::toString() const { return scheme + "://" + hostHeader() + target; }

Result<Url> parseUrl(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return fail(fmt::format(client_texts::kBadUrl, text));
  Url url;
  url.scheme = lower(text.substr(0, sep));
  if (url.scheme != "http" && url.scheme != "https") {
    return fail(fmt::format(client_texts::kUnsupportedScheme, url.scheme));
  }
  auto rest = withoutFragment(text.substr(sep + 3));
  auto authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
  auto authority = rest.substr(0, authorityEnd);
  // User info is dropped up to the last '@' and goes into neither host nor target.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view portText;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(fmt::format(client_texts::kBadUrl, text));
    url.host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return fail(fmt::format(client_texts::kBadUrl, text));
    if (!after.empty()) portText = after.substr(1);
  } else {
    auto colon = authority.rfind(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (url.host.empty()) return fail(fmt::format(client_texts::kMissingHost, text));
  url.host = lower(url.host);

  url.port = defaultPort(url.scheme);
  if (!portText.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The whole text must be digits, so "80x" fails, and the range check keeps the cast below
    // lossless.
    if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      return fail(fmt::format(client_texts::kBadPort, portText));
    }
    url.port = static_cast<std::uint16_t>(value);
  }

  std::string target(rest.substr(authorityEnd));
  if (target.empty() || target.starts_with('?')) target.insert(0, "/");
  url.target = std::move(target);
  return url;
}

Result<Url> resolveUrl(const Url& base, std::string_view reference) {
  auto ref = withoutFragment(reference);
  if (!schemeOf(ref).empty()) return parseUrl(ref);
  if (ref.starts_with("//")) return parseUrl(base.scheme + ":" + std::string(ref));

  Url url = base;
  // Views `base`, not the copy, so assigning url.target leaves it intact.
  auto basePath = std::string_view(base.target).substr(0, base.target.find('?'));
  if (ref.empty()) return url;
  if (ref.starts_with('/')) {
    url.target = normaliseTarget(ref);
  } else if (ref.starts_with('?')) {
    // Only the query is replaced: "?p=2" against "/a/b?p=1" gives "/a/b?p=2".
    url.target = std::string(basePath) + std::string(ref);
  } else {
    // Keeps the base path through its last slash: "../c" against "/a/b/d" joins to "/a/b/../c" and
    // becomes "/a/c".
    auto dir = basePath.substr(0, basePath.rfind('/') + 1);
    url.target = normaliseTarget(std::string(dir) + std::string(ref));
  }
  return url;
}

}  // namespace brisel::http
