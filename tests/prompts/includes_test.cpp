/*
 * Expands include tags against an in-memory map of path to text, so no disk is involved. A path is
 * looked up as written first and then below the folder of the including text, and included text is
 * expanded in turn. A file that is not found is only a warning and leaves the rest unexpanded,
 * while a cycle or too many expansions is an error. The cases therefore check both the returned
 * text and the log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "prompts/includes.hpp"

namespace brisel::prompts {
namespace {

using testing::LogCapture;

// The "not taken" entries are decoys: each sits where a wrong lookup order would find it.
// math/shared.txt must lose to shared.txt, which matches as written, and math/sub/b.txt must lose
// to sub/b.txt.
const RawTexts kTree = {
    {"math/topic_format_system.txt", "x"},
    {"math/prohibit.txt", "P"},
    {"math/math_format.txt", "M"},
    {"physics/prohibit.txt", "Q"},
    {"shared.txt", "S"},
    {"math/shared.txt", "not taken"},
    {"math/sub/a.txt", "a[{% include \"b.txt\" %}]"},
    {"sub/b.txt", "B"},
    {"math/sub/b.txt", "not taken"},
    {"top.txt", "T{% include \"shared.txt\" %}"},
};

// An empty log is an expectation too: the row must not warn at all.
struct Case {
  std::string text;
  std::string baseDir;
  std::string expected;
  std::vector<std::string> log;
};

// For sub/a.txt from math, the path as written is not in the tree, so math/sub/a.txt is used. Its
// own b.txt is then sought below sub, not math/sub, which gives a[B]. Paths are compared as plain
// text, so x/../prohibit.txt is missing even though prohibit.txt exists. Tags with an empty or
// single-quoted path are not include tags and pass without a warning.
TEST(ResolveIncludes, ExpandsAsWrittenThenBelowTheFolder) {
  const std::vector<Case> cases = {
      {"1{% include \"prohibit.txt\" %}\r\n2", "math", "1P\r\n2", {}},
      {"{% include \"math/math_format.txt\" %}", "physics", "M", {}},
      {"{% include \"shared.txt\" %}", "math", "S", {}},
      {"{%- include   \"prohibit.txt\"-%}|{%include \"prohibit.txt\"%}", "physics", "Q|Q", {}},
      {"{% include \"prohibit.txt\" %}{% include \"prohibit.txt\" %}", "math", "PP", {}},
      {"{% include \"top.txt\" %}", ".", "TS", {}},
      // The included file resolves against the folder of the path as written ("sub").
      {"{% include \"sub/a.txt\" %}", "math", "a[B]", {}},
      // A missing file stops expansion there: its tag and every later one stay as written.
      {"a{% include \"nope.txt\" %}b{% include \"prohibit.txt\" %}", "math",
       "a{% include \"nope.txt\" %}b{% include \"prohibit.txt\" %}",
       {"WARN include 文件未找到 path=nope.txt baseDir=math"}},
      {"{% include \"prohibit.txt\" %}{% include \"x/../prohibit.txt\" %}", "math",
       "P{% include \"x/../prohibit.txt\" %}", {"WARN include 文件未找到 path=x/../prohibit.txt baseDir=math"}},
      {"{% include \"\" %}{% include 'prohibit.txt' %}", "math", "{% include \"\" %}{% include 'prohibit.txt' %}", {}},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row keeps one row's warnings out of the next comparison.
    LogCapture log;
    auto out = resolveIncludes(c.text, c.baseDir, kTree, "self.txt");
    ASSERT_TRUE(out) << c.text << ": " << out.error().message();
    EXPECT_EQ(*out, c.expected) << c.text;
    EXPECT_EQ(log.records(), c.log) << c.text;
  }
}

TEST(ResolveIncludes, RefusesCyclesAndRunawayExpansion) {
  // From d1 to d8 each file includes the next one twice, so the work doubles at each step.
  // Starting at d1 this would take 2 + 4 + ... + 256 = 510 includes, over the bound of 256.
  // Starting at d3 it takes 126 and ends in 64 copies of the two-byte d9.
  const RawTexts tree = {
      {"a.txt", "{% include \"b.txt\" %}"},
      {"b.txt", "{% include \"a.txt\" %}"},
      {"self.txt", "x{% include \"self.txt\" %}"},
      {"d1.txt", "{% include \"d2.txt\" %}{% include \"d2.txt\" %}"},
      {"d2.txt", "{% include \"d3.txt\" %}{% include \"d3.txt\" %}"},
      {"d3.txt", "{% include \"d4.txt\" %}{% include \"d4.txt\" %}"},
      {"d4.txt", "{% include \"d5.txt\" %}{% include \"d5.txt\" %}"},
      {"d5.txt", "{% include \"d6.txt\" %}{% include \"d6.txt\" %}"},
      {"d6.txt", "{% include \"d7.txt\" %}{% include \"d7.txt\" %}"},
      {"d7.txt", "{% include \"d8.txt\" %}{% include \"d8.txt\" %}"},
      {"d8.txt", "{% include \"d9.txt\" %}{% include \"d9.txt\" %}"},
      {"d9.txt", "ab"},
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", "include cycle: a.txt -> b.txt -> a.txt"},
      {"self.txt", "include cycle: self.txt -> self.txt"},
      {"d1.txt", "more than 256 includes expanded"},
  };
  for (const auto& [name, message] : cases) {
    // The name passed last must be the text's own key, as it is the first link of the chain that a
    // cycle message prints.
    auto out = resolveIncludes(tree.at(name), ".", tree, name);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(out.error().message(), message);
  }
  // Below the bound the same file may be included many times.
  EXPECT_EQ(resolveIncludes(tree.at("d3.txt"), ".", tree, "d3.txt").value().size(), 64u * 2);
}

// A name without a slash gives ".", not an empty string, the same base folder the include tests
// pass for top-level files.
TEST(FolderOf, IsThePartBeforeTheLastSlash) {
  EXPECT_EQ(folderOf("math/topic_answer_system.txt"), "math");
  EXPECT_EQ(folderOf("a/b/c.txt"), "a/b");
  EXPECT_EQ(folderOf("top.txt"), ".");
}

}  // namespace
}  // namespace brisel::prompts
