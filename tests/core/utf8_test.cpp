#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace brisel::utf8 {
namespace {

// Every boundary of well-formed UTF-8: the shortest and longest form of each length, and each way
// a sequence can fail (stray continuation, C0/C1 and F5+ leads, overlong forms, surrogates, past
// U+10FFFF, a bad or missing continuation byte).
TEST(Utf8SequenceLength, AcceptsWellFormedSequencesOnly) {
  struct Case {
    std::string text;
    std::size_t at;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"a", 0, 1},
      {std::string("\0", 1), 0, 1},
      {"\x7f", 0, 1},
      {"\xc2\x80", 0, 2},
      {"\xdf\xbf", 0, 2},
      {"\xe0\xa0\x80", 0, 3},
      {"中", 0, 3},
      {"\xef\xbf\xbf", 0, 3},
      {"\xf0\x90\x80\x80", 0, 4},
      {"\xf4\x8f\xbf\xbf", 0, 4},
      {"x中", 1, 3},
      {"\x80", 0, 0},              // stray continuation byte
      {"中", 1, 0},                // inside a sequence
      {"\xc0\xaf", 0, 0},          // overlong two bytes (C0, C1 never lead)
      {"\xc1\xbf", 0, 0},
      {"\xe0\x9f\xbf", 0, 0},      // overlong three bytes
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong four bytes
      {"\xed\xa0\x80", 0, 0},      // surrogates
      {"\xed\xbf\xbf", 0, 0},
      {"\xed\x9f\xbf", 0, 3},      // just below them
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
      {"\xe4\xb8", 0, 0},          // cut short
      {"\xe4\x41\xad", 0, 0},      // a continuation byte missing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sequenceLength(c.text, c.at), c.length) << c.text << " at " << c.at;
  }
}

TEST(Utf8TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"  答：5  \n", "答：5"},
      {"\t\v\f\r\n x", "x"},
      {"\u3000题\u3000", "题"},
      {"\u00a0\u0085x\u2028\u2029\u205f\u202f\u1680", "x"},
      {"\u2000\u200ax\u2009", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\ufeffx", "\ufeffx"},
      {"   ", ""},
      {"", ""},
      {" \xe3\x80", "\xe3\x80"},   // a cut U+3000 is no space
      {"\xc0\xa0x", "\xc0\xa0x"},  // nor an overlong one
      {"x \x80\x80\x80", "x \x80\x80\x80"},  // a space with stray continuation bytes is none
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brisel::utf8
