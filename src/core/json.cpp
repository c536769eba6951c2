#include "core/json.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>

namespace brisel {

namespace {

namespace bj = boost::json;

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\\ufffd";

// Printable ASCII that JSON text takes as it is; < > & are escaped too, so that the text may sit
// inside HTML.
constexpr auto kPlainASCII = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) {
    plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return plain;
}();

// A well-formed three-byte sequence whose lead byte can start neither an overlong form, a
// surrogate nor U+2028/U+2029: nearly all of Chinese text, checked without decoding it.
bool isCommonThreeByteSequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0xE1 || c > 0xEF || c == 0xE2 || c == 0xED || i + 2 >= s.size()) return false;
  return (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t n;
  unsigned code;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; code = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; code = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; code = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return n;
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

// The escape of a character that JSON text cannot take as it is: a short form for the usual
// ones, else \u00XX (< > & and the other control characters).
std::string_view asciiEscape(unsigned char c, std::array<char, 6>& buf) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  buf = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  return {buf.data(), buf.size()};
}

// Appends `s` with the escapes of a JSON string, without the quotes. Bytes that go out as they
// are, nearly all of a prompt, are copied in runs.
void appendEscaped(std::string& out, std::string_view s) {
  std::size_t run = 0;  // where the bytes not yet copied begin
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kPlainASCII[c]) {
      ++i;
      continue;
    }
    if (isCommonThreeByteSequence(s, i)) {
      i += 3;
      continue;
    }
    std::size_t n = 1;
    std::string_view escape;
    std::array<char, 6> buf;
    if (c >= 0x80) {
      n = utf8SequenceLength(s, i);
      // U+2028 and U+2029 break JavaScript string literals.
      const bool lineSeparator = n == 3 && c == 0xE2 &&
                                 static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                                 (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
      if (n != 0 && !lineSeparator) {
        i += n;
        continue;
      }
      if (n == 0) {
        escape = kReplacement;
        n = 1;
      } else {
        const unsigned last = static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 8 : 9;
        buf = {'\\', 'u', '2', '0', '2', static_cast<char>('0' + last)};
        escape = {buf.data(), buf.size()};
      }
    } else {
      escape = asciiEscape(c, buf);
    }
    out.append(s.data() + run, i - run);
    out.append(escape.data(), escape.size());
    i += n;
    run = i;
  }
  out.append(s.data() + run, i - run);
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

Result<bj::value> jsonParse(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail(Error::endOfStream());
  boost::system::error_code ec;
  bj::parse_options options;
  options.max_depth = kJsonMaxDepth;
  bj::value v = bj::parse(text, ec, {}, options);
  if (ec) return fail("invalid JSON: " + ec.message());
  return v;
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
