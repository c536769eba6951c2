/*
 * Cuts template text into pieces, each a run of literal text and the tokens of the action after
 * it. A caller takes pieces from next() in text order until one has no action; pos_ is the read
 * position that next(), lexAction() and the token readers move forward, and trimNext_ carries a "
 * -}}" over to the literal that follows. A fault becomes an error token and moves pos_ to the end
 * of the text, so the piece after it is empty and has no action.
 */
#include "prompts/action_lexer.hpp"

#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "prompts/tags.hpp"

namespace brisel::prompts {

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr std::string_view kTrimmed = " \t\r\n";

bool isSpace(char c) { return kTrimmed.find(c) != std::string_view::npos; }
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Encodes one code point as one to four bytes: 0x20AC takes the third case and gives E2 82 AC.
// Surrogates and values above 0x10FFFF are not checked here; unquote() turns them away first.
void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Reads `digits` digits of base 8 or 16 from body at i; -1 when they are not all there.
long readNumber(std::string_view body, std::size_t i, std::size_t digits, int base) {
  if (i + digits > body.size()) return -1;
  long value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = base == 8 ? (body[i + k] >= '0' && body[i + k] <= '7' ? body[i + k] - '0' : -1)
                            : hexDigitValue(body[i + k]);
    if (d < 0) return -1;
    value = value * base + d;
  }
  return value;
}

// Zero means "not a simple escape"; none of these escapes decodes to a zero byte, so the two
// cannot be confused.
char simpleEscape(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '\\': return '\\';
    case '"': return '"';
    default: return 0;
  }
}

// The character at text[at] for a message: the whole UTF-8 sequence, or the lone byte.
std::string characterAt(std::string_view text, std::size_t at) {
  const std::size_t length = utf8::sequenceLength(text, at);
  return quote(text.substr(at, length == 0 ? 1 : length));
}

}  // namespace

std::optional<std::string> unquote(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      out += body[i++];
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char kind = body[i + 1];
    if (char simple = simpleEscape(kind)) {
      out += simple;
      i += 2;
      continue;
    }
    long value = -1;
    std::size_t length = 0;
    switch (kind) {
      case 'x': length = 4; value = readNumber(body, i + 2, 2, 16); break;
      case 'u': length = 6; value = readNumber(body, i + 2, 4, 16); break;
      case 'U': length = 10; value = readNumber(body, i + 2, 8, 16); break;
      // The octal form has no letter, so kind is already its first digit and reading starts one
      // byte earlier than for \x: \101 gives 65, "A". Three octal digits reach 511, hence the cap.
      // An unknown escape letter fails as a digit and ends in the same -1.
      default:
        length = 4;
        value = readNumber(body, i + 1, 3, 8);
        if (value > 0xFF) value = -1;
    }
    if (value < 0) return std::nullopt;
    if (kind == 'u' || kind == 'U') {
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
      appendUtf8(out, static_cast<char32_t>(value));
    } else {
      out += static_cast<char>(value);
    }
    i += length;
  }
  return out;
}

Piece ActionLexer::next() {
  Piece piece;
  const std::size_t open = text_.find(kOpen, pos_);
  const std::size_t end = open == std::string_view::npos ? text_.size() : open;
  piece.literal = text_.substr(pos_, end - pos_);
  if (trimNext_) {
    const auto first = piece.literal.find_first_not_of(kTrimmed);
    piece.literal.remove_prefix(first == std::string_view::npos ? piece.literal.size() : first);
    trimNext_ = false;
  }
  pos_ = end;
  if (open == std::string_view::npos) return piece;

  // "{{-" followed by white space trims the white space before the action.
  pos_ = open + kOpen.size();
  if (pos_ + 1 < text_.size() && text_[pos_] == '-' && isSpace(text_[pos_ + 1])) {
    const auto last = piece.literal.find_last_not_of(kTrimmed);
    piece.literal = piece.literal.substr(0, last == std::string_view::npos ? 0 : last + 1);
    // Steps over the "-" but not the white space after it, so that in "{{- -}}" the same blank can
    // still begin the right trim marker.
    ++pos_;
  }
  piece.hasAction = true;
  piece.position = positionOf(open);
  lexAction(piece);
  return piece;
}

bool ActionLexer::atRightTrim() const {
  return pos_ + 4 <= text_.size() && isSpace(text_[pos_]) && text_[pos_ + 1] == '-' &&
         text_.substr(pos_ + 2, kClose.size()) == kClose;
}

void ActionLexer::lexAction(Piece& piece) {
  while (true) {
    // Tested before white space is skipped: otherwise the blank of " -}}" would be consumed and
    // its "-" reported as an unexpected character.
    if (atRightTrim()) {
      pos_ += 2 + kClose.size();
      trimNext_ = true;
      return;
    }
    // Reported at the "{{", from the stored position, since positionOf() cannot go back to an
    // earlier offset.
    if (pos_ >= text_.size()) return addError(piece, piece.position, Fault::unclosedAction);
    if (text_.substr(pos_, kClose.size()) == kClose) {
      pos_ += kClose.size();
      return;
    }
    const char c = text_[pos_];
    if (isSpace(c)) {
      ++pos_;
    } else if (c == '(' || c == ')') {
      piece.tokens.push_back({c == '(' ? Token::Kind::leftParen : Token::Kind::rightParen,
                              text_.substr(pos_, 1), {}, positionOf(pos_)});
      ++pos_;
    } else if (c == '"') {
      // The whole literal is consumed here, so a "}}" inside quotes does not close the action.
      if (!lexString(piece)) return;
    } else if (c == '.' && pos_ + 1 < text_.size() && isNameStart(text_[pos_ + 1])) {
      lexName(piece, Token::Kind::field, pos_ + 1);
    } else if (isNameStart(c)) {
      lexName(piece, Token::Kind::identifier, pos_);
    } else {
      return addError(piece, positionOf(pos_), Fault::unexpectedCharacter, characterAt(text_, pos_));
    }
  }
}

bool ActionLexer::lexString(Piece& piece) {
  const std::size_t start = pos_;
  std::size_t i = start + 1;
  for (; i < text_.size() && text_[i] != '"'; ++i) {
    // The byte after a backslash is stepped over, so \" does not end the literal. A line break
    // does stop the scan, even right after a backslash.
    if (text_[i] == '\\') ++i;
    if (i >= text_.size() || text_[i] == '\n') break;
  }
  if (i >= text_.size() || text_[i] != '"') {
    addError(piece, positionOf(start), Fault::unterminatedString);
    return false;
  }
  pos_ = i + 1;
  const auto source = text_.substr(start, pos_ - start);
  auto value = unquote(source.substr(1, source.size() - 2));
  if (!value) {
    addError(piece, positionOf(start), Fault::badString, quote(source));
    return false;
  }
  piece.tokens.push_back({Token::Kind::string, source, std::move(*value), positionOf(start)});
  return true;
}

// The source starts at pos_ and the value at nameStart, which differ for a field: ".Name" has the
// value "Name".
void ActionLexer::lexName(Piece& piece, Token::Kind kind, std::size_t nameStart) {
  std::size_t end = nameStart;
  while (end < text_.size() && isNameChar(text_[end])) ++end;
  piece.tokens.push_back({kind, text_.substr(pos_, end - pos_),
                          std::string(text_.substr(nameStart, end - nameStart)), positionOf(pos_)});
  pos_ = end;
}

Position ActionLexer::positionOf(std::size_t offset) {
  for (; seen_ < offset && seen_ < text_.size(); ++seen_) {
    if (text_[seen_] == '\n') {
      ++line_;
      lineStart_ = seen_ + 1;
    }
  }
  return {line_, offset - lineStart_ + 1};
}

void ActionLexer::addError(Piece& piece, Position position, Fault fault, std::string detail) {
  piece.tokens.push_back({Token::Kind::error, {}, std::move(detail), position, fault});
  pos_ = text_.size();
}

}  // namespace brisel::prompts
