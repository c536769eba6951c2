#pragma once

// The "[request_time: YYYY-MM-DDTHH:MM:SS.mmm]\n" line every system prompt starts with.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace brisel::testing {

struct StampedText {
  std::string time;  // YYYY-MM-DDTHH:MM:SS.mmm
  std::string text;  // what follows the stamp line
};

// Splits the stamp line off `content`; fails the test and gives nothing when it is missing or
// malformed.
inline std::optional<StampedText> splitStamp(const std::string& content) {
  static const std::regex stamp(R"(\[request_time: (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})\]\n)");
  std::smatch match;
  if (!std::regex_search(content, match, stamp, std::regex_constants::match_continuous)) {
    ADD_FAILURE() << "no request stamp: " << content.substr(0, 60);
    return std::nullopt;
  }
  return StampedText{match[1].str(), content.substr(match.length())};
}

// `content` without its stamp line (all of it, after failing the test, when the stamp is wrong).
inline std::string unstamped(const std::string& content) {
  auto stamped = splitStamp(content);
  return stamped ? std::move(stamped->text) : content;
}

}  // namespace brisel::testing
