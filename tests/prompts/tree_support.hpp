#pragma once

// What the tests of the shipped prompt tree share: the tree loaded once per test program, the
// values the solve service passes, rendering that fails the test on a template error, and the
// checks every tree file's bytes and keys must pass.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.hpp"
#include "prompts/template_set.hpp"

namespace brisel::prompts::testing {

using Keys = std::set<std::string>;

inline constexpr std::string_view kCrLf = "\r\n";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Stands in for the worked example the solve service splices into a system prompt.
inline constexpr std::string_view kExample = "<worked example marker>";

// The embedded tree, loaded on first use.
inline const TemplateSet& tree() {
  static const auto loaded = TemplateSet::load(embedded::resources());
  return loaded;
}

// The fixture of the suites over the tree.
using TreeTest = ::testing::Test;

// The values the solve service passes to every template of a subject; a test sets those it varies.
struct Solve {
  std::string_view site = "bd";
  std::string_view schoolLevel = "初中";
  std::string_view topicType = "问答";
  std::string_view item = "topic_answer";
  std::string_view topic = "topic text";
  std::string_view answer = "answer text";
  std::string_view analysis = "analysis text";
  std::string_view example = kExample;
};

inline Values solveValues(const Solve& solve = {}) {
  return {
      {"school_level", std::string(solve.schoolLevel)},
      {"site", std::string(solve.site)},
      {"topic_type", std::string(solve.topicType)},
      {"topic", std::string(solve.topic)},
      {"answer", std::string(solve.answer)},
      {"analysis", std::string(solve.analysis)},
      {"exp_con", std::string(solve.example)},
      {"item", std::string(solve.item)},
      {"discipline", "shuxue"},
  };
}

inline std::string render(std::string_view name, const Values* values) {
  auto text = tree().Render(name, values);
  EXPECT_TRUE(text.has_value()) << name << ": " << (text ? "" : text.error().message());
  return text.value_or("");
}
inline std::string render(std::string_view name, const Values& values) { return render(name, &values); }

inline std::ptrdiff_t countOf(std::string_view text, std::string_view part) {
  std::ptrdiff_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

inline std::string_view firstLine(std::string_view text) { return text.substr(0, text.find(kCrLf)); }

// A tree file as it is embedded, before any conversion.
inline std::optional<std::string_view> rawFile(std::string_view name) {
  for (const auto& file : embedded::resources()) {
    if (file.path == name) return file.bytes;
  }
  return std::nullopt;
}

// Lines end in CR LF only, and no tab or byte order mark slips in.
inline ::testing::AssertionResult keepsCrLfWithoutTabsOrByteOrderMark(std::string_view bytes) {
  std::string faults;
  if (bytes.starts_with(kByteOrderMark)) faults += " a byte order mark;";
  if (contains(bytes, "\t")) faults += " a tab;";
  const auto lineBreaks = countOf(bytes, kCrLf);
  const auto returns = countOf(bytes, "\r");
  const auto lineFeeds = countOf(bytes, "\n");
  if (returns != lineBreaks || lineFeeds != lineBreaks) {
    faults += " a bare CR or LF (" + std::to_string(returns) + " CR, " + std::to_string(lineFeeds) + " LF, " +
              std::to_string(lineBreaks) + " CR LF);";
  }
  if (faults.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "holds" << faults;
}

// The value keys a template prints and tests, exactly.
struct Reads {
  std::string_view name;
  Keys printed;
  Keys tested;
};

inline ::testing::AssertionResult readsExactly(std::string_view name, const Keys& printed, const Keys& tested) {
  const auto keys = tree().keysOf(name);
  if (!keys) return ::testing::AssertionFailure() << name << " is not a compiled template";
  if (keys->printed == printed && keys->tested == tested) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " prints " << ::testing::PrintToString(keys->printed)
                                       << " and tests " << ::testing::PrintToString(keys->tested)
                                       << ", expected " << ::testing::PrintToString(printed) << " and "
                                       << ::testing::PrintToString(tested);
}
inline ::testing::AssertionResult readsExactly(const Reads& row) {
  return readsExactly(row.name, row.printed, row.tested);
}

// Phrases a prompt carries, and phrases it must not, when rendered with the default solve values.
struct Phrases {
  std::string_view name;
  std::vector<std::string_view> present;
  std::vector<std::string_view> absent;
};

inline ::testing::AssertionResult holdsItsPhrases(const Phrases& row) {
  const std::string text = render(row.name, solveValues());
  std::string faults;
  for (auto phrase : row.present) {
    if (!contains(text, phrase)) faults += " lacks \"" + std::string(phrase) + "\";";
  }
  for (auto phrase : row.absent) {
    if (contains(text, phrase)) faults += " holds \"" + std::string(phrase) + "\";";
  }
  if (faults.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << row.name << faults;
}

// A system prompt that closes with the worked example on a line of its own, spliced once.
inline ::testing::AssertionResult endsWithTheExampleOnALineOfItsOwn(std::string_view text) {
  if (!text.ends_with(std::string(kCrLf) + std::string(kExample))) {
    return ::testing::AssertionFailure() << "does not end with the example on a line of its own";
  }
  if (text.find(kExample) != text.size() - kExample.size()) {
    return ::testing::AssertionFailure() << "example spliced twice";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace brisel::prompts::testing
