#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>

#include "core/hex.hpp"
#include "core/json_builder.hpp"
#include "core/utf8.hpp"

namespace brisel {

namespace {

namespace bj = boost::json;

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\\ufffd";

// What the escaper does with a byte. `<` `>` `&` are escaped too, so that the text may sit inside
// HTML. A common lead starts a three-byte sequence that can be neither overlong, a surrogate nor
// U+2028/U+2029 once its two continuation bytes are there: nearly all of Chinese text, taken
// without decoding it.
enum ByteClass : std::uint8_t { kPlain, kEscaped, kCommonLead, kOtherLead };

constexpr auto kByteClass = [] {
  std::array<ByteClass, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      classes[c] = kEscaped;
    } else if (c < 0x80) {
      classes[c] = kPlain;
    } else if (c >= 0xE1 && c <= 0xEF && c != 0xE2 && c != 0xED) {
      classes[c] = kCommonLead;
    } else {
      classes[c] = kOtherLead;
    }
  }
  return classes;
}();

// The escape of an ASCII byte that JSON text cannot take as it is: a short form for the usual
// ones, else \u00XX.
struct Escape {
  std::array<char, 6> text;
  std::uint8_t size;
};

constexpr auto kAsciiEscapes = [] {
  std::array<Escape, 0x80> escapes{};
  for (int c = 0; c < 0x80; ++c) {
    const char shortForm = c == '"' ? '"' : c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\r' ? 'r'
                         : c == '\t' ? 't' : 0;
    escapes[c] = shortForm ? Escape{{'\\', shortForm}, 2}
                           : Escape{{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}, 6};
  }
  return escapes;
}();

// The two bytes at `p` in one load, for checking both continuation bytes at once.
std::uint16_t continuationPair(const unsigned char* p) {
  std::uint16_t pair;
  std::memcpy(&pair, p, sizeof pair);
  return pair;
}

void appendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  std::array<char, 64> buf;
  double a = std::fabs(d);
  auto format = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific
                                                     : std::chars_format::fixed;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d, format);
  out.append(buf.data(), end);
}

void appendValue(std::string& out, const bj::value& v, int indent, int depth);

void newline(std::string& out, int indent, int depth) {
  if (indent == 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void appendObject(std::string& out, const bj::object& o, int indent, int depth) {
  if (o.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& kv : o) {
    if (!first) out += ',';
    first = false;
    newline(out, indent, depth + 1);
    jsonAppendString(out, kv.key());
    out += indent ? ": " : ":";
    appendValue(out, kv.value(), indent, depth + 1);
  }
  newline(out, indent, depth);
  out += '}';
}

void appendArray(std::string& out, const bj::array& a, int indent, int depth) {
  if (a.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& element : a) {
    if (!first) out += ',';
    first = false;
    newline(out, indent, depth + 1);
    appendValue(out, element, indent, depth + 1);
  }
  newline(out, indent, depth);
  out += ']';
}

void appendValue(std::string& out, const bj::value& v, int indent, int depth) {
  switch (v.kind()) {
    case bj::kind::null: out += "null"; break;
    case bj::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case bj::kind::int64: out += std::to_string(v.get_int64()); break;
    case bj::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case bj::kind::double_: appendNumber(out, v.get_double()); break;
    case bj::kind::string: jsonAppendString(out, v.get_string()); break;
    case bj::kind::array: appendArray(out, v.get_array(), indent, depth); break;
    case bj::kind::object: appendObject(out, v.get_object(), indent, depth); break;
  }
}

std::string_view kindName(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return "bool";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_: return "number";
    case bj::kind::string: return "string";
    case bj::kind::array: return "array";
    case bj::kind::object: return "object";
  }
  return "value";
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The longest piece the escaper writes at once: \u00XX, \u2028 or \ufffd.
constexpr std::size_t kLongestPiece = 6;

// Where the run of bytes from bytes[i] that JSON takes as they are ends, before `stop` or, for a
// sequence begun before it, just past it: plain ASCII and complete sequences of a common lead
// (`size` bytes in all), which in Chinese text come mixed in long runs.
std::size_t copyableRun(const unsigned char* bytes, std::size_t i, std::size_t stop,
                        std::size_t size) {
  while (i < stop) {
    const ByteClass kind = kByteClass[bytes[i]];
    if (kind == kPlain) {
      ++i;
    } else if (kind == kCommonLead && i + 2 < size &&
               (continuationPair(bytes + i + 1) & 0xC0C0) == 0x8080) {
      i += 3;
    } else {
      break;
    }
  }
  return i;
}

// Writes the sequence at s[i], led by a byte of no common class, and answers where the writing
// ends: a valid sequence as it is, U+2028 and U+2029 escaped (they break JavaScript string
// literals), an invalid byte replaced. `n` becomes the number of bytes taken.
char* putSequence(char* out, std::string_view s, std::size_t i, std::size_t& n) {
  n = utf8::sequenceLength(s, i);
  std::string_view piece = s.substr(i, n);
  if (n == 0) {
    n = 1;
    piece = kReplacement;
  } else if (n == 3 && piece[0] == '\xE2' && piece[1] == '\x80' &&
             (static_cast<unsigned char>(piece[2]) & 0xFE) == 0xA8) {
    piece = piece[2] == '\xA8' ? "\\u2028" : "\\u2029";
  }
  std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

// Appends `s` with the escapes of a JSON string, without the quotes. The input goes through a
// small buffer a stretch at a time, and each stretch is appended at once. No step writes more
// than kLongestPiece bytes for each byte it takes, and only a multibyte sequence, at most
// kLongestPiece bytes long when written, runs past a stretch's end; so a stretch fits the buffer
// without checking the room at every step. Runs that need no escape are copied whole. Positions
// stay in locals: stores through a char pointer would make the loop reload members at every byte.
void appendEscaped(std::string& out, std::string_view s) {
  std::array<char, 1024> buffer;
  constexpr std::size_t kStretch = buffer.size() / kLongestPiece;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    char* w = buffer.data();
    const std::size_t stop = std::min(s.size(), i + kStretch);
    while (i < stop) {
      const unsigned char c = bytes[i];
      const ByteClass kind = kByteClass[c];
      if (const std::size_t end = copyableRun(bytes, i, stop, s.size()); end > i) [[likely]] {
        std::memcpy(w, bytes + i, end - i);
        w += end - i;
        i = end;
      } else if (kind == kEscaped) {
        std::memcpy(w, kAsciiEscapes[c].text.data(), kLongestPiece);
        w += kAsciiEscapes[c].size;
        ++i;
      } else {
        std::size_t n = 0;
        w = putSequence(w, s, i, n);
        i += n;
      }
    }
    out.append(buffer.data(), static_cast<std::size_t>(w - buffer.data()));
  }
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-16 unit of a \uXXXX escape at text[at] (the backslash), if one is there.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hexDigitValue(text[k]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

// The text with every escaped surrogate that is not half of a pair (a JavaScript string cut
// inside an emoji) written as \ufffd, as common decoders read it; nothing when there is none.
// The escapes have the same length, so the rest of the text stays where it was.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
  std::optional<std::string> out;
  bool inString = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const auto unit = escapedUnit(text, at);
    if (!unit) {
      ++at;  // the escaped character
      continue;
    }
    const auto next = escapedUnit(text, at + 6);
    if (isHighSurrogate(*unit) && next && isLowSurrogate(*next)) {
      at += 11;
      continue;
    }
    if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
      if (!out) out.emplace(text);
      out->replace(at, 6, kReplacement);
    }
    at += 5;
  }
  return out;
}

bj::value parseWhole(std::string_view text, const bj::parse_options& options,
                     boost::system::error_code& ec) {
  return bj::parse(text, ec, {}, options);
}

// Parses one document with `parse` (parseWhole or json_builder::parse). Lone surrogates are rare
// and refused by the parser: only a failed text is looked at again.
template <class Parse>
Result<bj::value> parseRepairing(std::string_view text, Parse parse) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail(Error::endOfStream());
  boost::system::error_code ec;
  bj::parse_options options;
  options.max_depth = kJsonMaxDepth;
  bj::value v = parse(text, options, ec);
  if (!ec) return v;
  if (auto repaired = withLoneSurrogatesReplaced(text)) {
    boost::system::error_code again;
    v = parse(*repaired, options, again);
    if (!again) return v;
  }
  return fail("invalid JSON: " + ec.message());
}

}  // namespace

void jsonAppendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  appendEscaped(out, text);
  out += '"';
}

void jsonAppendString(std::string& out, std::initializer_list<std::string_view> pieces) {
  out += '"';
  for (auto piece : pieces) appendEscaped(out, piece);
  out += '"';
}

void jsonAppend(std::string& out, const bj::value& value) { appendValue(out, value, 0, 0); }

std::string jsonEncode(const bj::value& value) {
  std::string out;
  jsonAppend(out, value);
  return out;
}

std::string jsonEncodeIndented(const bj::value& value) {
  std::string out;
  appendValue(out, value, 2, 0);
  return out;
}

Result<bj::value> jsonParse(std::string_view text) { return parseRepairing(text, parseWhole); }

Result<bj::value> jsonParseBody(std::string_view text) {
  return parseRepairing(text, json_builder::parse);
}

JsonBinder::JsonBinder(const bj::value& value, std::string record) : record_(std::move(record)) {
  if (value.is_object()) {
    object_ = &value.get_object();
  } else if (!value.is_null()) {
    fault_ = Error("json: cannot unmarshal " + std::string(kindName(value)) +
                   " into value of type " + record_);
  }
}

const bj::value* JsonBinder::find(std::string_view key) {
  if (fault_ || !object_) return nullptr;
  const bj::value* found = nullptr;
  for (const auto& kv : *object_) {
    if (equalFold(kv.key(), key)) found = &kv.value();
  }
  return found;
}

void JsonBinder::typeFault(std::string_view key, const bj::value& got, std::string_view want) {
  fault_ = Error("json: cannot unmarshal " + std::string(kindName(got)) + " into field " + record_ +
                 "." + std::string(key) + " of type " + std::string(want));
}

JsonBinder& JsonBinder::field(std::string_view key, std::string& out) {
  const auto* v = find(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_string()) {
    typeFault(key, *v, "string");
    return *this;
  }
  out = std::string(v->get_string());
  return *this;
}

JsonBinder& JsonBinder::field(std::string_view key, std::optional<std::string>& out) {
  const auto* v = find(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_string()) {
    typeFault(key, *v, "string");
    return *this;
  }
  out = std::string(v->get_string());
  return *this;
}

JsonBinder& JsonBinder::field(std::string_view key, std::int64_t& out) {
  const auto* v = find(key);
  if (!v || v->is_null()) return *this;
  if (v->is_int64()) {
    out = v->get_int64();
  } else {
    typeFault(key, *v, "int");
  }
  return *this;
}

JsonBinder& JsonBinder::field(std::string_view key, int& out) {
  std::int64_t wide = out;
  field(key, wide);
  if (!fault_ && (wide < INT32_MIN || wide > INT32_MAX)) {
    fault_ = Error("json: number out of range for field " + record_ + "." + std::string(key));
  } else if (!fault_) {
    out = static_cast<int>(wide);
  }
  return *this;
}

JsonBinder& JsonBinder::field(std::string_view key, bool& out) {
  const auto* v = find(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_bool()) {
    typeFault(key, *v, "bool");
    return *this;
  }
  out = v->get_bool();
  return *this;
}

JsonBinder& JsonBinder::field(std::string_view key, std::vector<std::string>& out) {
  const auto* v = find(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_array()) {
    typeFault(key, *v, "[]string");
    return *this;
  }
  std::vector<std::string> items;
  for (const auto& element : v->get_array()) {
    if (!element.is_string()) {
      typeFault(key, element, "string");
      return *this;
    }
    items.emplace_back(element.get_string());
  }
  out = std::move(items);
  return *this;
}

JsonBinder& JsonBinder::field(std::string_view key,
                              std::vector<std::pair<std::string, std::string>>& out) {
  const auto* v = find(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_object()) {
    typeFault(key, *v, "map[string]string");
    return *this;
  }
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& member : v->get_object()) {
    if (!member.value().is_string()) {
      typeFault(key, member.value(), "string");
      return *this;
    }
    members.emplace_back(member.key(), member.value().get_string());
  }
  out = std::move(members);
  return *this;
}

JsonBinder& JsonBinder::required(std::string_view field, bool presentAndNotEmpty) {
  if (!presentAndNotEmpty) {
    missing_.push_back("Key: '" + record_ + "." + std::string(field) +
                       "' Error:Field validation for '" + std::string(field) +
                       "' failed on the 'required' tag");
  }
  return *this;
}

Status JsonBinder::status() const {
  if (fault_) return fail(*fault_);
  if (missing_.empty()) return {};
  std::string joined;
  for (const auto& m : missing_) {
    if (!joined.empty()) joined += '\n';
    joined += m;
  }
  return fail(std::move(joined));
}

}  // namespace brisel
