#pragma once

#include <cstddef>
#include <string_view>

namespace brisel::prompts {

// Length of the well-formed UTF-8 sequence that starts at text[at], or 0 when the bytes there
// are not one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// Trims white space in the Unicode sense at both ends (ASCII space and controls \t \n \v \f \r,
// U+0085, U+00A0 and the space separators), the way prompt authors' editors may leave it.
std::string_view trimSpace(std::string_view text);

}  // namespace brisel::prompts
