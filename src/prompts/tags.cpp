/*
 * Rewrites tags and placeholders to engine syntax in a fixed series of regular-expression passes,
 * each over the output of the one before. Conditions of if and elif tags go through
 * convertCondition, which splits a conjunction, calls itself on the parts and builds eq, ne or or
 * calls with literals escaped by quote. Text that no pattern matches passes through unchanged, so
 * it is the engine that accepts or refuses it later.
 */
#include "prompts/tags.hpp"

#include <array>
#include <functional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/utf8.hpp"

namespace brisel::prompts {

namespace {

// Byte-wise matching: on UTF-8 text it finds exactly what character-wise matching finds (every
// delimiter in the patterns is ASCII), and a byte that is not UTF-8 still counts as a character.
RE2::Options byteOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

struct Patterns {
  // The optional "-" beside a percent sign is matched and then dropped by the rewrite, so white
  // space around the tag stays in the text.
  RE2 endif{R"(\{%-?\s*endif\s*-?%\})", byteOptions()};
  RE2 end{R"(\{%-?\s*end\s*-?%\})", byteOptions()};
  RE2 elseTag{R"(\{%-?\s*else\s*-?%\})", byteOptions()};
  // The lazy capture ends at the first "%}" that follows, leaving trailing blanks and a "-"
  // outside it. The condition itself must stand on one line, since "." does not match a line end.
  RE2 elif{R"(\{%-?\s*elif\s+(.+?)\s*-?%\})", byteOptions()};
  RE2 ifTag{R"(\{%-?\s*if\s+(.+?)\s*-?%\})", byteOptions()};
  // Takes bare names only: a leading dot or a second word prevents a match, so `{{ .x }}` and the
  // `{{ if ... }}` actions made by earlier passes are left alone.
  RE2 placeholder{R"(\{\{-?\s*([a-zA-Z_]\w*)\s*-?\}\})", byteOptions()};
  RE2 inList{R"(^(\w+)\s+in\s+\[(.+)\]\s*$)", byteOptions()};
  RE2 equals{R"~(^(\w+)\s*==\s*"([^"]*)"$)~", byteOptions()};
  RE2 differs{R"~(^(\w+)\s*!=\s*"([^"]*)"$)~", byteOptions()};
  RE2 listItem{R"~("([^"]*)")~", byteOptions()};
};

const Patterns& patterns() {
  static const Patterns instance;
  return instance;
}

// Names that stay engine keywords, so `{{ end }}` and `{{ else }}` survive the last rewrite.
constexpr std::array<std::string_view, 8> kReserved = {"if",       "else",  "end",  "range",
                                                       "template", "block", "with", "define"};

using Rewrite = std::function<std::string(std::string_view match, std::string_view capture)>;

// Replaces every non-overlapping match, left to right, with rewrite(match, first capture).
std::string replaceAll(std::string_view text, const RE2& re, const Rewrite& rewrite) {
  std::string out;
  out.reserve(text.size());
  re2::StringPiece input(text.data(), text.size());
  std::array<re2::StringPiece, 2> groups;
  // A pattern without a group fills only the first piece; the second stays empty, and the rewrite
  // gets an empty capture.
  const int count = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  std::size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), count)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::string_view match(groups[0].data(), groups[0].size());
    const std::string_view capture(groups[1].data(), groups[1].size());
    out.append(text.substr(pos, start - pos));
    out += rewrite(match, capture);
    // Goes on behind the match in the source text, so a replacement is not scanned again in the
    // same pass. An empty match would not advance, so patterns passed here must consume at least
    // one character.
    pos = start + match.size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string_view group(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// "eq .field "a"" for one item, "or (eq .field "a") (eq .field "b")" otherwise (also for none).
std::string inListCondition(std::string_view name, std::string_view items) {
  const std::string field = fmt::format(".{}", name);
  const auto quoted = parseStringList(items);
  if (quoted.size() == 1) return fmt::format("eq {} {}", field, quoted.front());
  std::string out = "or ";
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("(eq {} {})", field, quoted[i]);
  }
  return out;
}

// Returns "" when there is no " and ", which tells convertCondition to try the single tests. `a ==
// "x" and b != "y"` becomes `and (eq .a "x") (ne .b "y")`. No part still holds the separator, so
// the recursion ends after one level.
std::string conjunction(std::string_view condition) {
  static constexpr std::string_view kAnd = " and ";
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = condition.find(kAnd, from)) != std::string_view::npos; from = at + kAnd.size()) {
    parts.push_back(condition.substr(from, at - from));
  }
  if (parts.empty()) return {};
  parts.push_back(condition.substr(from));
  std::string out = "and";
  for (auto part : parts) out += fmt::format(" ({})", convertCondition(utf8::trimSpace(part)));
  return out;
}

}  // namespace

std::string convertTags(std::string_view text) {
  const auto& p = patterns();
  auto endTag = [](std::string_view, std::string_view) { return std::string("{{ end }}"); };
  auto elseTag = [](std::string_view, std::string_view) { return std::string("{{ else }}"); };
  auto elif = [](std::string_view, std::string_view c) {
    // In a format string two braces print one, so four print two: the condition `a == "x"` gives
    // `{{ else if eq .a "x" }}`.
    return fmt::format("{{{{ else if {} }}}}", convertCondition(c));
  };
  auto ifTag = [](std::string_view, std::string_view c) {
    return fmt::format("{{{{ if {} }}}}", convertCondition(c));
  };
  auto placeholder = [](std::string_view match, std::string_view name) {
    for (auto reserved : kReserved) {
      if (name == reserved) return std::string(match);
    }
    return fmt::format("{{{{ .{} }}}}", name);
  };
  std::string out = replaceAll(text, p.endif, endTag);
  out = replaceAll(out, p.end, endTag);
  out = replaceAll(out, p.elseTag, elseTag);
  out = replaceAll(out, p.elif, elif);
  out = replaceAll(out, p.ifTag, ifTag);
  return replaceAll(out, p.placeholder, placeholder);
}

std::string convertCondition(std::string_view condition) {
  const auto& p = patterns();
  condition = utf8::trimSpace(condition);
  // Must come before the in-list test, whose greedy body would take `a in ["x"] and b in ["y"]` as
  // one list on a.
  if (std::string joined = conjunction(condition); !joined.empty()) return joined;
  const re2::StringPiece input(condition.data(), condition.size());
  re2::StringPiece name, text;
  if (RE2::FullMatch(input, p.inList, &name, &text)) return inListCondition(group(name), group(text));
  if (RE2::FullMatch(input, p.equals, &name, &text)) {
    // A backslash between the quotes is an ordinary character in the source syntax, so quote
    // doubles it: `a == "c\d"` becomes `eq .a "c\\d"`.
    return fmt::format("eq .{} {}", group(name), quote(group(text)));
  }
  if (RE2::FullMatch(input, p.differs, &name, &text)) {
    return fmt::format("ne .{} {}", group(name), quote(group(text)));
  }
  return std::string(condition);
}

// Looks for quoted runs and skips what lies between them, commas included: `"a", "b"` gives two
// literals. An empty pair of quotes counts as an item.
std::vector<std::string> parseStringList(std::string_view items) {
  std::vector<std::string> out;
  re2::StringPiece input(items.data(), items.size());
  re2::StringPiece item;
  while (RE2::FindAndConsume(&input, patterns().listItem, &item)) out.push_back(quote(group(item)));
  return out;
}

std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8::sequenceLength(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // A length of 0 marks a byte that begins no valid sequence. Such bytes are escaped one at
        // a time as two hex digits: 0xFF becomes \xff, and the control byte 0x1B becomes \x1b.
        if (c < 0x20 || c == 0x7F || length == 0) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          // Copies the whole sequence and skips the shared ++i, because i already stands behind
          // it.
          out.append(text.substr(i, length));
          i += length;
          continue;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace brisel::prompts
