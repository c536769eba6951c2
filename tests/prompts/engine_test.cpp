/*
 * Runs small templates in engine syntax through both stages, compile and then execute, and
 * compares the exact output or the exact error text. The run helper joins the stages, so a failure
 * of either reaches the tests in the same form. They differ in wording: compile errors carry a
 * line only, while execution errors carry line, column and the failing call. Nesting is tested on
 * both sides of its limit of 100.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "prompts/executor.hpp"
#include "prompts/parser.hpp"

namespace brisel::prompts {
namespace {

// Compiles `text` as template "t" and executes it.
Result<std::string> run(const std::string& text, const Values* values) {
  // The name "t" turns up in each expected message, so changing it here breaks the failure tables.
  auto compiled = compileTemplate("t", text);
  if (!compiled) return std::unexpected(compiled.error());
  std::string out;
  // Anything execute wrote to out before it failed is dropped; the caller gets the error alone.
  if (auto done = execute(*compiled, values, out); !done) return std::unexpected(done.error());
  return out;
}

// Values{} is an empty map and nullopt a null pointer. They are separate inputs that must behave
// alike: a missing key is not an error in either.
struct OutputCase {
  std::string text;
  std::optional<Values> values;  // none: a null map
  std::string expected;
};

// Text outside actions is kept byte for byte, and values are inserted without being scanned again,
// so a value holding "{{ .y }}" prints just that. A missing key prints <no value>, while a key set
// to "" prints nothing. Several rows put (ne .a), a call with too few arguments, where evaluation
// must not reach it: if or and and did not stop at the deciding operand, those rows would fail
// instead of giving output. Two missing keys compare equal, and eq with several arguments holds
// when the first equals one of the others.
TEST(Engine, OutputRules) {
  // Only the actions vanish, not their line ends. With x = "y" the pieces "A\r\n", "\r\nB\r\n" and
  // "\r\nC" are joined; otherwise the middle one drops out and "A\r\n\r\nC" remains.
  const std::string example = "A\r\n{{ if eq .x \"y\" }}\r\nB\r\n{{ end }}\r\nC";
  const std::vector<OutputCase> cases = {
      {example, Values{{"x", "y"}}, "A\r\n\r\nB\r\n\r\nC"},
      {example, Values{{"x", "Y"}}, "A\r\n\r\nC"},
      {example, Values{}, "A\r\n\r\nC"},
      {example, std::nullopt, "A\r\n\r\nC"},
      {"[{{ .x }}|{{ .y }}]", Values{{"x", ""}}, "[|<no value>]"},
      {"{{ .x }}", std::nullopt, "<no value>"},
      {"{{ .x }}", Values{{"x", "{{ .y }} {% if a %} }}"}}, "{{ .y }} {% if a %} }}"},
      {"{{ if eq .l \"小学\" }}yes{{ else }}no{{ end }}", Values{{"l", "小学 "}}, "no"},
      {"", Values{}, ""},
      {" ", std::nullopt, " "},
      {". ", Values{{"x", "1"}}, ". "},
      {"{% if %} }} { } \r\n\t中文", Values{}, "{% if %} }} { } \r\n\t中文"},
      // Branches: the first that holds, later conditions unevaluated; blocks nest.
      {"{{ if eq .a \"1\" }}one{{ else if eq .a \"2\" }}two{{ else if ne .a \"9\" }}other{{ else }}nine{{ end }}",
       Values{{"a", "2"}}, "two"},
      {"{{ if eq .a \"1\" }}one{{ else if eq .a \"2\" }}two{{ else if ne .a \"9\" }}other{{ else }}nine{{ end }}",
       Values{{"a", "9"}}, "nine"},
      {"{{ if ne .a \"x\" }}{{ if eq .b \"1\" }}{{ if eq .c \"2\" }}deep{{ end }}|{{ end }}|{{ end }}",
       Values{{"b", "1"}, {"c", "2"}}, "deep||"},
      {"{{ if eq .a .b }}same{{ end }}", Values{}, "same"},
      // and / or yield the deciding operand and skip the rest.
      {"[{{ or .a .b }}][{{ and .a .b }}][{{ and .z .b }}]", Values{{"a", ""}, {"b", "x"}}, "[x][][<no value>]"},
      {"{{ if or (eq .a \"1\") (ne .a) }}ok{{ end }}", Values{{"a", "1"}}, "ok"},
      {"{{ if and (eq .a \"1\") (ne .a) }}no{{ end }}", Values{{"a", "2"}}, ""},
      {"{{ eq .a \"x\" }} {{ ne .a \"x\" }} {{ eq .a \"x\" \"y\" }} {{ true }}", Values{{"a", "y"}},
       "false true true true"},
      {"{{ if .a }}set{{ else }}empty{{ end }}", Values{{"a", ""}}, "empty"},
      // Literals: escapes, and "}}" inside a string does not close the action.
      {"{{ if eq .a \"\\x41\\u00e9\\t\\\"\\\\\\101\" }}y{{ end }}", Values{{"a", "Aé\t\"\\A"}}, "y"},
      {"{{ if eq .a \"}}\" }}y{{ end }}", Values{{"a", "}}"}}, "y"},
      // Bytes that are not UTF-8 pass through, in the text and in values.
      {"\xff\xfe{{ .x }}\xc3", Values{{"x", "\x80"}}, "\xff\xfe\x80\xc3"},
      // Trim markers of the engine syntax.
      {"a \r\n {{- .x -}} \r\n b{{ .x -}}\nc", std::nullopt, "a<no value>b<no value>c"},
  };
  for (const auto& c : cases) {
    // Points into the current row, which outlives the call; a row without values passes null.
    const Values* values = c.values ? &*c.values : nullptr;
    auto out = run(c.text, values);
    ASSERT_TRUE(out) << c.text << ": " << out.error().message();
    EXPECT_EQ(*out, c.expected) << c.text;
  }
}

// The message is the whole error text, used for compile and execution failures alike.
struct FailureCase {
  std::string text;
  std::string message;
};

// Puts depth copies of open before inner and as many of close after it, so nested(2, "(", "x",
// ")") is "((x))". It serves for both blocks and parentheses.
std::string nested(int depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Engine, CompileFailures) {
  const std::vector<FailureCase> cases = {
      {"a\r\n{{ .x", "template: t:2: unclosed action"},
      {"{{ if eq .x \"}}\"\n\n .y", "template: t:1: unclosed action"},
      {"{{ else }}", "template: t:1: unexpected {{else}}"},
      {"x\n{{ end }}", "template: t:2: unexpected {{end}}"},
      {"{{ if eq .a \"b\" }}x", "template: t:1: unexpected EOF"},
      {"{{ if .a }}{{ else }}{{ else if .b }}{{ end }}", "template: t:1: unexpected {{else}} after {{else}} in the same block"},
      {"{{ if .a }}{{ else }}{{ else }}{{ end }}", "template: t:1: unexpected {{else}} after {{else}} in the same block"},
      {"{{ if school_level }}x{{ end }}", "template: t:1: function \"school_level\" not defined"},
      {"{{ if a or b }}x{{ end }}", "template: t:1: function \"a\" not defined"},
      {"{{ if eq .x == \"a\" }}x{{ end }}", "template: t:1: unexpected \"=\" in action"},
      {"{{ if eq .x != \"a\" }}x{{ end }}", "template: t:1: unexpected \"!\" in action"},
      {"{{ if eq .x [\"a\"] }}x{{ end }}", "template: t:1: unexpected \"[\" in action"},
      {"{{ if eq .x 3 }}x{{ end }}", "template: t:1: unexpected \"3\" in action"},
      {"{{ }}", "template: t:1: missing value for command"},
      {"{{ if }}{{ end }}", "template: t:1: missing value for if"},
      {"{{ range }}", "template: t:1: keyword \"range\" is not supported"},
      {"{{ with }}", "template: t:1: keyword \"with\" is not supported"},
      {"{{ template }}", "template: t:1: keyword \"template\" is not supported"},
      {"{{ block }}", "template: t:1: keyword \"block\" is not supported"},
      {"{{ define }}", "template: t:1: keyword \"define\" is not supported"},
      {"{{ if .a }}{{ end x }}", "template: t:1: unexpected \"x\" in end"},
      {"{{ eq .a end }}", "template: t:1: unexpected \"end\" in operand"},
      {"{{ (eq .a \"b\" }}", "template: t:1: unclosed left paren"},
      {"{{ eq .a \"b\") }}", "template: t:1: unexpected right paren"},
      {"{{ .a \"b\" }}", "template: t:1: can't give argument to non-function .a"},
      {"{{ eq .a \"\\q\" }}", "template: t:1: malformed string literal \"\\\"\\\\q\\\"\""},
      {"{{ eq .a \"abc\n\" }}", "template: t:1: unterminated quoted string"},
      {"{{ . }}", "template: t:1: unexpected \".\" in action"},
      {"{{ 中 }}", "template: t:1: unexpected \"中\" in action"},
      {"{{ \xff }}", "template: t:1: unexpected \"\\xff\" in action"},
      {nested(101, "{{ if .a }}", "x", "{{ end }}"), "template: t:1: nested deeper than 100 levels"},
      {"{{ " + nested(101, "(", "eq .a \"b\"", ")") + " }}", "template: t:1: nested deeper than 100 levels"},
  };
  for (const auto& c : cases) {
    // Null values are enough, because these texts must fail before any value is looked up. Should
    // one compile after all, it would be executed, and the exact comparison would still tell an
    // execution error from the expected one.
    auto out = run(c.text, nullptr);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().message(), c.message) << c.text;
  }
}

// The limit is inclusive: 100 levels work and the 101 in the table above do not, for if blocks and
// parentheses alike. The second template prints the comparison itself, hence "true".
TEST(Engine, NestingUpToTheLimitCompiles) {
  const Values values{{"a", "1"}};
  EXPECT_EQ(run(nested(100, "{{ if .a }}", "x", "{{ end }}"), &values).value(), "x");
  EXPECT_EQ(run("{{ " + nested(100, "(", "eq .a \"1\"", ")") + " }}", &values).value(), "true");
}

// These texts compile; the fault lies in how a call is made and is found only when the call is
// evaluated. Columns count from 1 and point at the function name: in "{{ ne .a }}" the n is the
// fourth character, hence 1:4. With a = "x" the last row's eq is false, so or goes on to the
// broken ne, the opposite of the skipping row in OutputRules. A comparison result is a boolean and
// cannot be compared with the string "true", although it prints that way.
TEST(Engine, ExecutionFailures) {
  const Values values{{"a", "x"}};
  const std::vector<FailureCase> cases = {
      {"A{{ if or  }}x{{ end }}",
       "template: t:1:8: executing \"t\" at <or>: wrong number of args for or: want at least 1 got 0"},
      {"\n  {{ and }}", "template: t:2:6: executing \"t\" at <and>: wrong number of args for and: want at least 1 got 0"},
      {"{{ eq (eq .a \"x\") \"true\" }}",
       "template: t:1:4: executing \"t\" at <eq (eq .a \"x\") \"true\">: error calling eq: incompatible types for comparison"},
      {"{{ ne .a }}", "template: t:1:4: executing \"t\" at <ne .a>: wrong number of args for ne: want 2 got 1"},
      {"{{ eq .a }}", "template: t:1:4: executing \"t\" at <eq .a>: error calling eq: missing argument for comparison"},
      {"{{ eq }}", "template: t:1:4: executing \"t\" at <eq>: wrong number of args for eq: want at least 1 got 0"},
      {"{{ if or (eq .a \"y\") (ne .a) }}{{ end }}",
       "template: t:1:23: executing \"t\" at <ne .a>: wrong number of args for ne: want 2 got 1"},
  };
  for (const auto& c : cases) {
    auto out = run(c.text, &values);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace brisel::prompts
