/*
 * Measures, decodes and trims UTF-8 text one whole character at a time. Both trimming directions
 * ask utf8SequenceLength for the length before they call decode, which checks nothing itself and
 * would read past the text on a truncated sequence. Malformed bytes count as length 0 and are not
 * white space, so trimming stops at them and leaves them in the text.
 */
#include "prompts/utf8.hpp"

namespace brisel::prompts {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the well-formed sequence of `length` bytes at text[at].
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The length of a white-space character ending at text[end - 1], or 0.
std::size_t trailingSpaceLength(std::string_view text) {
  std::size_t start = text.size();
  // Steps back over continuation bytes to a possible lead byte, at most four bytes. For E3 80 80
  // it stops at back = 3, and decode gives U+3000, so 3 is returned.
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    start = text.size() - back;
    if (!isContinuation(static_cast<unsigned char>(text[start]))) break;
  }
  std::size_t length = utf8SequenceLength(text, start);
  // The character must end exactly at the end of the text: with "a" followed by a stray 0x80, the
  // sequence at "a" has length 1 and leaves a byte over, so nothing is trimmed.
  if (length == 0 || start + length != text.size()) return 0;
  return isUnicodeSpace(decode(text, start, length)) ? length : 0;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  // C0 and C1 could start only overlong two-byte forms, so they give 0 here and the overlong test
  // below needs just lengths 3 and 4.
  std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (length == 0 || c > 0xF4 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(text[at + i]))) return 0;
  }
  const char32_t r = decode(text, at, length);
  const bool overlong = (length == 3 && r < 0x800) || (length == 4 && r < 0x10000);
  const bool surrogate = r >= 0xD800 && r <= 0xDFFF;
  if (overlong || surrogate || r > 0x10FFFF) return 0;
  return length;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = utf8SequenceLength(text, 0);
    if (length == 0 || !isUnicodeSpace(decode(text, 0, length))) break;
    text.remove_prefix(length);
  }
  while (std::size_t length = trailingSpaceLength(text)) text.remove_suffix(length);
  return text;
}

}  // namespace brisel::prompts
