/*
 * Looks up and edits header fields and takes request targets apart. splitTarget decodes the path
 * at once but leaves the query raw, so that query can cut it at "&" and "=" before decoding and an
 * escaped "%26" stays part of a value. Both decode through percentDecode, which reports a bad
 * escape as nullopt: splitTarget then fails, while query passes over the pair and looks further.
 */
#include "http/server/message.hpp"

#include <algorithm>

#include "core/hex.hpp"

namespace brisel::http {

namespace {

// Folds only A-Z, whatever the locale; the size test comes first because std::equal reads b as far
// as a reaches.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<std::string_view> Fields::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (equalFold(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

// The new field goes to the end, whatever place the erased ones had.
void Fields::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

void Fields::add(std::string_view name, std::string_view value) {
  fields_.push_back({std::string(name), std::string(value)});
}

void Fields::erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalFold(f.name, name); });
}

// Names compare exactly here, unlike header names; an unknown name gives an empty view.
std::string_view ServerRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

std::string ServerRequest::query(std::string_view key) const {
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), true);
    if (!name || *name != key) continue;
    // A key without "=" counts as present and ends the search, so "a&a=1" gives "" for "a".
    if (eq == std::string_view::npos) return {};
    auto value = percentDecode(pair.substr(eq + 1), true);
    if (value) return *value;
  }
  return {};
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%4" fails because 0 + 2 >= 2, while "%41" passes and gives 4 *
      // 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigitValue(text[i + 1]);
      int lo = hexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<SplitTarget> splitTarget(std::string_view target) {
  if (target == "*") return SplitTarget{"*", {}};
  // Absolute form ("http://host/path?q"): drop the scheme and authority.
  if (!target.empty() && target[0] != '/') {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    auto rest = target.substr(scheme + 3);
    auto start = rest.find_first_of("/?");
    target = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
  }
  auto mark = target.find('?');
  auto rawPath = target.substr(0, mark);
  auto path = percentDecode(rawPath.empty() ? std::string_view("/") : rawPath, false);
  if (!path) return std::nullopt;
  SplitTarget out{std::move(*path), {}};
  if (mark != std::string_view::npos) out.rawQuery = std::string(target.substr(mark + 1));
  return out;
}

}  // namespace brisel::http
