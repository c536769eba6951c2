/*
 * Checks the rewriting of tag-style prompt text into the engine's own syntax as pure string to
 * string work, with exact expected output. Conversion never reports an error here: whatever it
 * does not recognise comes back as written, and a bad condition only shows up when the converted
 * text is compiled. The tables compare whole strings, so spacing and quoting are part of the
 * contract. The list and quoting helpers are tested on their own at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompts/parser.hpp"
#include "prompts/tags.hpp"

namespace brisel::prompts {
namespace {

struct Case {
  std::string input;
  // Usually the converted text; in the compile test it is the tail of the error message instead.
  std::string expected;
};

TEST(ConvertTags, RewritesSourceTagsInOrder) {
  const std::vector<Case> cases = {
      {"{% endif %}|{% end %}|{%else%}", "{{ end }}|{{ end }}|{{ else }}"},
      {"{%- endif -%}|{%-end-%}|{%- else %}", "{{ end }}|{{ end }}|{{ else }}"},
      {R"({% if school_level == "小学" %})", R"({{ if eq .school_level "小学" }})"},
      {R"({% if topic_type == "计算题"%})", R"({{ if eq .topic_type "计算题" }})"},
      {R"({% elif x != "a" %})", R"({{ else if ne .x "a" }})"},
      {R"({% if site in ["bc", "bc-no-cot"]  %})", R"({{ if or (eq .site "bc") (eq .site "bc-no-cot") }})"},
      // Dashes are dropped; the white space around the tag stays.
      {"a \r\n{%- if ocr_type == \"ck2\" -%}\r\n b", "a \r\n{{ if eq .ocr_type \"ck2\" }}\r\n b"},
      {"{{topic}}{{ topic }}{{ school_level}}{{- topic -}}",
       "{{ .topic }}{{ .topic }}{{ .school_level }}{{ .topic }}"},
      // The eight reserved names stay engine keywords.
      {"{{if}}{{ else }}{{end}}{{range}}{{template}}{{block}}{{with}}{{define}}",
       "{{if}}{{ else }}{{end}}{{range}}{{template}}{{block}}{{with}}{{define}}"},
      // Other tags, other placeholder contents, upper case and conditions across lines stay as written.
      {R"({% include "x.txt" %}{% for x in y %}{{ .x }}{{ a b }}{{ 1x }})",
       R"({% include "x.txt" %}{% for x in y %}{{ .x }}{{ a b }}{{ 1x }})"},
      {"{% IF x == \"a\" %}{% if x ==\n\"a\" %}", "{% IF x == \"a\" %}{% if x ==\n\"a\" %}"},
      // A condition ends at the first "%}".
      {R"({% if a == "1" %}x{% if b == "2" %}y{% endif %}{% endif %})",
       R"({{ if eq .a "1" }}x{{ if eq .b "2" }}y{{ end }}{{ end }})"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convertTags(c.input), c.expected) << c.input;
}

// A condition is split at "and", and each part becomes a prefix call: a == "x" gives eq .a "x", !=
// gives ne, and a list gives an or over one eq per item. A one-item list collapses to the plain
// eq, so no or appears. In [1, 'bc'] no item counts, which leaves "or " with nothing after it;
// that still compiles and fails only on execution.
TEST(ConvertCondition, BuildsEngineExpressions) {
  const std::vector<Case> cases = {
      {R"(school_level == "小学" and topic_type == "问答")",
       R"(and (eq .school_level "小学") (eq .topic_type "问答"))"},
      {R"(a == "x" and  b != "y" and c in ["1", "2"])", R"(and (eq .a "x") (ne .b "y") (or (eq .c "1") (eq .c "2")))"},
      {R"(site in ["bd"])", R"(eq .site "bd")"},
      {R"(site in ["bc", "bc-no-cot", "x"] )", R"(or (eq .site "bc") (eq .site "bc-no-cot") (eq .site "x"))"},
      {R"(site in [1, 'bc'])", "or "},
      {R"(x != "")", R"(ne .x "")"},
      {"  x == \"a\"\t", R"(eq .x "a")"},
      {"x == \"a\"\u3000", R"(eq .x "a")"},
      // The compared text is the source characters; backslashes and controls are escaped.
      {R"(x == "a\nb")", R"(eq .x "a\\nb")"},
      {"x == \"a\tb\"", R"(eq .x "a\tb")"},
      // Forms the engine is left to reject.
      {"flag", "flag"},
      {R"(a == "x" or b == "y")", R"(a == "x" or b == "y")"},
      {R"(not x == "a")", R"(not x == "a")"},
      {"grade == 3", "grade == 3"},
      {"x == 'a'", "x == 'a'"},
      {R"(a == "x" AND b == "y")", R"(a == "x" AND b == "y")"},
  };
  for (const auto& c : cases) EXPECT_EQ(convertCondition(c.input), c.expected) << c.input;
}

// Text left unconverted has names without a leading dot, which the engine reads as function names,
// so the first such word is the one reported. For a == "x" and b the message names b, not a: the
// good half was converted before the bad one was met.
TEST(ConvertTags, ConditionsInOtherFormsDoNotCompile) {
  const std::vector<Case> cases = {
      {"{% if flag %}x{% endif %}", "function \"flag\" not defined"},
      {R"({% if a == "x" or b == "y" %}x{% endif %})", "function \"a\" not defined"},
      {R"({% if not a == "x" %}x{% endif %})", "function \"not\" not defined"},
      {"{% if grade == 3 %}x{% endif %}", "function \"grade\" not defined"},
      {"{% if a == 'x' %}x{% endif %}", "function \"a\" not defined"},
      {R"({% if a == "x" and b %}x{% endif %})", "function \"b\" not defined"},
      {R"({% if a in "x" %}x{% endif %})", "function \"a\" not defined"},
  };
  for (const auto& c : cases) {
    auto compiled = compileTemplate("t", convertTags(c.input));
    // Stops the test here, since error() may only be read when there is no value.
    ASSERT_FALSE(compiled) << c.input;
    EXPECT_EQ(compiled.error().message(), "template: t:1: " + c.expected) << c.input;
  }
}

// Items keep their surrounding quotes, so they can go into an expression unchanged. Numbers and
// single-quoted items are skipped without an error, while "" is a real item.
TEST(ParseStringList, TakesOnlyDoubleQuotedItems) {
  EXPECT_EQ(parseStringList(R"("a", "b c")"), (std::vector<std::string>{R"("a")", R"("b c")"}));
  EXPECT_EQ(parseStringList(R"(1, 'x', "中文", "")"), (std::vector<std::string>{R"("中文")", R"("")"}));
  EXPECT_TRUE(parseStringList("1, 2").empty());
}

TEST(Quote, EscapesOnlyWhatTheEngineNeeds) {
  EXPECT_EQ(quote("中文 \"q\" \\"), R"("中文 \"q\" \\")");
  EXPECT_EQ(quote("\r\n\x1b\x7f"), R"("\r\n\x1b\x7f")");
  EXPECT_EQ(quote("a\xff"), R"("a\xff")");
  EXPECT_EQ(quote(""), R"("")");
}

}  // namespace
}  // namespace brisel::prompts
