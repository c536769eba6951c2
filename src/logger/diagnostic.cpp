/*
 * Formats each diagnostic record as one line of text and hands it to a replaceable writer, or to
 * standard error when none is set. A record below INFO is dropped first; then the date, the
 * formatted record and the newline are joined, so that the line is passed on as a whole. Values
 * that would blur the key=value form are quoted and escaped.
 */
#include "logger/diagnostic.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/timefmt.hpp"

namespace brisel::diag {

namespace {

LineWriter& lineWriter() {
  static LineWriter writer;
  return writer;
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

// An empty value is quoted too, giving k="" instead of a bare k=.
bool needsQuotes(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c == ' ' || c == '"' || c == '=' || c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

void appendQuoted(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Byte 0x1b becomes \x1b; bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void writeAll(std::string_view line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // A short write goes on with the rest and an interrupted one is tried again; on any other
    // failure the remainder is dropped.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string formatRecord(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  std::string line(levelName(level));
  line += ' ';
  line += message;
  for (const auto& a : attrs) {
    line += ' ';
    line += a.key;
    line += '=';
    if (needsQuotes(a.value())) {
      appendQuoted(line, a.value());
    } else {
      line += a.value();
    }
  }
  return line;
}

void write(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  if (level < Level::info) return;
  std::string line = formatLogDate(WallClock::now());
  line += ' ';
  line += formatRecord(level, message, attrs);
  line += '\n';
  if (auto& writer = lineWriter()) {
    writer(line);
  } else {
    writeAll(line);
  }
}

void setLineWriter(LineWriter writer) { lineWriter() = std::move(writer); }

}  // namespace brisel::diag
