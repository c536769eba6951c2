/*
 * Exercises writing, parsing and binding of JSON. Encoding is checked against exact text and by
 * parsing random output back. Binding goes through a small sample type: text is parsed to a value,
 * the binder copies its fields, and a fault from either step ends up as one error message. The
 * body parser is held to the general one by giving both the same texts and comparing values and
 * messages.
 */
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/json.hpp"

namespace brisel {
namespace {

namespace bj = boost::json;

std::string repeated(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(JsonEncode, EscapesLikeTheWire) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"line\nret\rtab\t", R"("line\nret\rtab\t")"},
      {std::string("nul\x01\x1f", 5), R"("nul\u0001\u001f")"},
      {"中文 ✅", "\"中文 ✅\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"bad\xff" "byte", R"("bad\ufffdbyte")"},
      {"cut\xe4\xb8", R"("cut\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      // Long text is escaped in stretches: this unit's odd length puts every kind of sequence
      // across a stretch's end somewhere.
      {repeated("a<中\n✅\xe2\x80\xa8\xffzb", 400),
       "\"" + repeated(R"(a\u003c中\n✅\u2028\ufffdzb)", 400) + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonEncode(bj::value(c.in)), c.out) << c.in.substr(0, 40);
  }
}

// Random mixes of every kind of piece, long enough to cross several stretches: what is written
// parses back as JSON, valid text comes back unchanged, and nothing that must be escaped is left.
TEST(JsonEncode, RandomTextParsesBackAndKeepsNothingUnsafe) {
  const std::vector<std::pair<std::string, bool>> pieces = {  // text, valid UTF-8
      {"a", true}, {"<&>", true}, {"\"\\", true}, {"\n\x01\x7f", true},
      {"中", true}, {"✅", true}, {"😀", true}, {"\xc3\xa9", true},
      {"\xe2\x80\xa8", true}, {"\xe2\x80\xa9", true},
      {"\xff", false}, {"\xe4\xb8", false}, {"\xed\xa0\x80", false}, {"\xc0\xaf", false},
      {"\xf4\x90\x80\x80", false},
  };
  // A fixed seed repeats the same mixes on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string in;
    bool valid = true;
    const int count = std::uniform_int_distribution<int>(0, 400)(random);
    for (int k = 0; k < count; ++k) {
      const auto& [text, ok] = pieces[random() % pieces.size()];
      in += text;
      // One malformed piece spoils the whole text. No piece starts with a continuation byte, so a
      // cut E4 B8 can't be completed by the piece after it and the flag stays right.
      valid = valid && ok;
    }
    const std::string out = jsonEncode(bj::value(in));
    boost::system::error_code ec;
    const bj::value back = bj::parse(out, ec);
    ASSERT_FALSE(ec) << out;
    // Malformed bytes come back as U+FFFD, so just the valid mixes can be compared with their
    // input.
    if (valid) {
      EXPECT_EQ(back.as_string(), in);
    }
    for (const std::string_view unsafe :
         {"<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9", "\x01", "\n"}) {
      EXPECT_EQ(out.find(unsafe), std::string::npos) << out;
    }
  }
}

TEST(JsonEncode, KeepsKeyOrderAndIndentsByTwo) {
  bj::object o;
  o["z"] = 1;
  o["a"] = bj::array{};
  o["m"] = bj::array{true, nullptr};
  o["e"] = bj::object{};
  // Keys come out in the order they were inserted, not sorted: z stays before a. Empty arrays and
  // objects stay closed on one line even when indented.
  EXPECT_EQ(jsonEncode(o), R"({"z":1,"a":[],"m":[true,null],"e":{}})");
  EXPECT_EQ(jsonEncodeIndented(o),
            "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": [\n    true,\n    null\n  ],\n  \"e\": {}\n}");
}

// The optionals keep a missing or null key apart from an empty value; the plain members can't tell
// the two and keep their defaults. The type may contain itself because a vector can be declared
// over a type that is still incomplete.
struct Sample {
  std::string name;
  std::optional<std::string> image;
  std::int64_t port = 0;
  bool on = false;
  std::optional<std::vector<Sample>> children;
};

Status bindSample(const bj::value& v, Sample& s) {
  JsonBinder b(v, "Sample");
  b.field("name", s.name).field("image", s.image).field("port", s.port).field("on", s.on);
  // The callback binds a child's name and nothing else, so its other members keep their defaults,
  // and the required check below looks at the outer sample alone.
  b.list("children", "Sample", s.children, [](JsonBinder& inner, Sample& child) {
    inner.field("name", child.name);
  });
  // Must follow the binding, since it looks at the bound name. A fault met earlier wins: for [1]
  // the name is empty as well, yet the message expected in the Faults test is the one about the
  // array.
  b.required("Name", !s.name.empty());
  return b.status();
}

TEST(JsonBinder, MatchesKeysExactlyThenWithoutCase) {
  Sample s;
  // The keys differ from the bound names in case, within the list too, and the unknown key is
  // passed over without a fault.
  auto v = jsonParse(R"({"NAME":"x","Port":9,"On":true,"extra":1,"children":[{"Name":"c"}]})");
  ASSERT_TRUE(v);
  ASSERT_TRUE(bindSample(*v, s));
  EXPECT_EQ(s.name, "x");
  EXPECT_EQ(s.port, 9);
  EXPECT_TRUE(s.on);
  EXPECT_FALSE(s.image.has_value());
  ASSERT_TRUE(s.children);
  EXPECT_EQ((*s.children)[0].name, "c");
}

TEST(JsonBinder, TellsAbsentFromEmptyAndNull) {
  Sample a, b;
  ASSERT_TRUE(bindSample(*jsonParse(R"({"name":"x","image":"","children":null})"), a));
  EXPECT_EQ(a.image, std::optional<std::string>(""));
  EXPECT_FALSE(a.children.has_value());
  ASSERT_TRUE(bindSample(*jsonParse(R"({"name":"x","image":null,"children":[]})"), b));
  EXPECT_FALSE(b.image.has_value());
  ASSERT_TRUE(b.children);
  EXPECT_TRUE(b.children->empty());
}

TEST(JsonBinder, Faults) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "EOF"},
      {"  \r\n", "EOF"},
      {R"({"name":"x","port":"9000"})",
       "json: cannot unmarshal string into field Sample.port of type int"},
      {R"({"name":5})", "json: cannot unmarshal number into field Sample.name of type string"},
      {R"([1])", "json: cannot unmarshal array into value of type Sample"},
      {R"({"name":""})",
       "Key: 'Sample.Name' Error:Field validation for 'Name' failed on the 'required' tag"},
      {R"({})", "Key: 'Sample.Name' Error:Field validation for 'Name' failed on the 'required' tag"},
      {R"({"name":"x","port":1.5})",
       "json: cannot unmarshal number into field Sample.port of type int"},
  };
  for (const auto& c : cases) {
    auto v = jsonParse(c.body);
    std::string got;
    // The two empty bodies fail in the parser, the rest in the binder. Both messages end up in the
    // same string, so the table need not say which step finds the fault.
    if (!v) {
      got = v.error().message();
    } else {
      Sample s;
      auto st = bindSample(*v, s);
      ASSERT_FALSE(st) << c.body;
      got = st.error().message();
    }
    EXPECT_EQ(got, c.message) << c.body;
  }
}

// A lone surrogate escape (a JavaScript string cut inside an emoji pair) reads as U+FFFD; pairs
// and the text around stay as they were.
TEST(JsonParse, LoneSurrogatesReadAsReplacementCharacters) {
  struct Case {
    std::string json;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"(["\ud800 x"])", "\xEF\xBF\xBD x"},
      {R"(["x\udc00"])", "x\xEF\xBF\xBD"},
      {R"(["\ud83d\ud83d\ude00"])", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(["\ud83d\u0041"])", "\xEF\xBF\xBD" "A"},
      {R"(["\\ud800", "\ud800"])", "\\ud800"},
      {R"(["\"\udfff\""])", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = jsonParse(c.json);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(std::string(parsed->as_array().at(0).as_string()), c.text);
  }
  // Replacing surrogates must not mend broken JSON: an unclosed string and a stray token still
  // fail.
  EXPECT_FALSE(jsonParse(R"(["\ud800)"));
  EXPECT_FALSE(jsonParse(R"(["\ud800" x])"));
}

// Nesting this deep has to come back as an error; a parser that recursed without a limit would run
// out of stack instead.
TEST(JsonParse, SurvivesHostileInput) {
  std::string deep(100000, '[');
  EXPECT_FALSE(jsonParse(deep));
  EXPECT_FALSE(jsonParse("{\"a\":"));
  EXPECT_FALSE(jsonParse(std::string("\x00\xff", 2)));
}

// The parse of request bodies gathers strings its own way; what it builds, and how it fails, is
// what the parser's own way gives.
TEST(JsonParseBody, BuildsWhatJsonParseBuilds) {
  // Enough members for the object's table of buckets, and a key that comes again.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += R"("k5":"again"})";
  const std::vector<std::string> texts = {
      wide,
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      R"({"a":1,"b":2,"a":3})",
      R"({"Image":"x","image":"y","IMAGE":null,"image":"z"})",
      R"({"k\u00e9y":"v\/a\"l\\ue\n","":""})",
      R"(["\u4e2d\u6587", "\ud83d\ude00", "\ud800 x", "plain"])",
      R"([-0, 0.5, 1e300, -9223372036854775808, 18446744073709551615, 1e400])",
      R"([[], {}, [[{}]], {"a":{"b":{"c":[1,{"d":2}]}}}])",
      R"("just a string")",
      R"(  42  )",
      "",
      " \n\t",
      R"({"a":1} x)",
      R"({"a":1}{"b":2})",
      R"({"a":)",
      R"(["\ud800)",
      R"({"a" 1})",
      R"([1,])",
      R"(// no comments
{})",
      std::string("[\"\x00\xff\"]", 6),
      std::string("[\"\xc3\x28\"]", 6),
      std::string(100, '['),
      std::string(64, '[') + std::string(64, ']'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto whole = jsonParse(text);
    auto body = jsonParseBody(text);
    // The table doesn't say which texts are valid; the two parsers just have to agree.
    ASSERT_EQ(static_cast<bool>(body), static_cast<bool>(whole));
    if (whole) {
      // Comparing the encoded text also compares key order, which equality of Boost.JSON objects
      // ignores.
      EXPECT_EQ(jsonEncode(*body), jsonEncode(*whole));
      EXPECT_EQ(*body, *whole);
    } else {
      EXPECT_EQ(body.error().message(), whole.error().message());
    }
  }
}

// A long string with escapes comes from the parser in small pieces, gathered in blocks: every
// byte is kept, in order, across the blocks' bounds.
TEST(JsonParseBody, KeepsALongEscapedStringWhole) {
  std::mt19937 random(7);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string image;
  // Three MiB and five bytes: an odd length, so the end can't fall on the bound of an even-sized
  // block.
  for (int i = 0; i < 3 * 1024 * 1024 + 5; ++i) image += kAlphabet[random() % kAlphabet.size()];
  std::string escaped;
  for (char c : image) {
    // In JSON \/ reads as a plain slash, so the value is unchanged while the text is broken by an
    // escape about once in 64 characters, some 49,000 times in all.
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  // Decodes to the two bytes C3 A9, so the string also ends in an escape that changes length.
  escaped += "\\u00e9";
  auto parsed = jsonParseBody(R"({"image_data":")" + escaped + R"(","type":"x"})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  const auto& object = parsed->as_object();
  EXPECT_EQ(std::string_view(object.at("image_data").as_string()), image + "\xC3\xA9");
  EXPECT_EQ(object.at("type").as_string(), "x");
}

}  // namespace
}  // namespace brisel
