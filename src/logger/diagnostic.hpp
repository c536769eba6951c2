#pragma once

#include <concepts>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace brisel::diag {

enum class Level { debug, info, warn, error };

// One key=value attribute of a diagnostic record. Text is referred to, not copied: a record
// below INFO (a whole prompt, say) is dropped without ever being copied. It lives as long as the
// call it is written in, like the text it refers to.
struct Attr {
  Attr(std::string_view k, std::string_view v) : key(k), text_(v) {}
  Attr(std::string_view k, const char* v) : key(k), text_(v) {}
  Attr(std::string_view k, const std::string& v) : key(k), text_(v) {}
  Attr(std::string_view k, const Error& e) : key(k), owned_(e.message()), owns_(true) {}
  template <std::integral T>
  Attr(std::string_view k, T v) : key(k), owned_(std::to_string(v)), owns_(true) {}
  Attr(const Attr&) = delete;
  Attr& operator=(const Attr&) = delete;

  std::string_view value() const { return owns_ ? std::string_view(owned_) : text_; }

  std::string_view key;

 private:
  std::string_view text_;
  std::string owned_;
  bool owns_ = false;
};

// The process-wide diagnostic log on standard error: "2025/03/07 14:05:09 INFO message k=v".
// Records below INFO are dropped. Each line is one write, safe from any thread.
void write(Level level, std::string_view message, std::initializer_list<Attr> attrs = {});

inline void info(std::string_view m, std::initializer_list<Attr> a = {}) { write(Level::info, m, a); }
inline void warn(std::string_view m, std::initializer_list<Attr> a = {}) { write(Level::warn, m, a); }
inline void error(std::string_view m, std::initializer_list<Attr> a = {}) { write(Level::error, m, a); }

// Formats one record without the date: "INFO message k=v" (exposed for tests).
std::string formatRecord(Level level, std::string_view message, std::initializer_list<Attr> attrs);

// Replaces where finished lines go (standard error by default); tests capture lines with it.
// An empty function restores standard error. Not for use while other threads log.
using LineWriter = std::function<void(std::string_view line)>;
void setLineWriter(LineWriter writer);

}  // namespace brisel::diag
