/*
 * Checks UTF-8 and trims Unicode white space, both on top of sequenceLength, which judges the
 * bytes at a position. decode runs only with a length it accepted and so checks nothing itself.
 * Trimming narrows the view without copying, so the result lives no longer than the caller's
 * bytes.
 */
#include "core/utf8.hpp"

namespace brisel::utf8 {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the well-formed sequence of `length` bytes at text[at].
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    // E2 80 A8 gives 0x2000 | 0 | 0x28, which is U+2028.
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool isSpace(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The length of the white-space character that starts text, or 0.
std::size_t leadingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t length = sequenceLength(text, 0);
  return length != 0 && isSpace(decode(text, 0, length)) ? length : 0;
}

// The length of the white-space character that ends text, or 0.
std::size_t trailingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t start = text.size();
  // Steps back over continuation bytes to the lead byte, at most four bytes as no sequence is
  // longer: for E3 80 80 (U+3000) it stops at the third.
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    start = text.size() - back;
    if (!isContinuation(static_cast<unsigned char>(text[start]))) break;
  }
  const std::size_t length = sequenceLength(text, start);
  // The sequence must reach exactly to the end: in a space followed by a stray 0x80 it stops a
  // byte short, and nothing is trimmed.
  if (length == 0 || start + length != text.size()) return 0;
  return isSpace(decode(text, start, length)) ? length : 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (std::size_t length = leadingSpaceLength(text)) text.remove_prefix(length);
  while (std::size_t length = trailingSpaceLength(text)) text.remove_suffix(length);
  return text;
}

bool valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(text, at);
    // Without this return a zero length would leave `at` in place and the loop would not end.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace brisel::utf8
