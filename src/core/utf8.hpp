#pragma once

#include <cstddef>
#include <string_view>

namespace brisel::utf8 {

// Length of the well-formed UTF-8 sequence that starts at text[at], at < text.size(), or 0 when
// the bytes there are not one (stray continuation byte, overlong form, surrogate, beyond
// U+10FFFF, cut short). Inline, and without a check of `at` the callers' loops make anyway,
// because the JSON writer's escaping loop calls it for every sequence it cannot take on sight.
inline std::size_t sequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char c = byte(0);
  std::size_t n;
  char32_t code;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; code = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; code = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; code = c & 0x07; }
  else return 0;
  if (at + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return n;
}

// Whether the whole text is well-formed UTF-8.
bool valid(std::string_view text);

// Trims white space in the Unicode sense at both ends: ASCII space and controls \t \n \v \f \r,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Bytes that
// are not UTF-8 are never white space.
std::string_view trimSpace(std::string_view text);

}  // namespace brisel::utf8
