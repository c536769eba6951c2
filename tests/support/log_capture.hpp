#pragma once

// Captures of what a test made the program log, from any thread: the diagnostic lines and the
// application logger's entries.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "logger/diagnostic.hpp"
#include "logger/events_logger.hpp"

namespace brisel::testing {

// The diagnostic lines written while alive: as written, or as records (level, message and
// fields, without the date, the time and the newline).
class LogCapture {
 public:
  LogCapture() {
    diag::setLineWriter([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { diag::setLineWriter({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<std::string> records() const {
    std::vector<std::string> found;
    for (const auto& line : lines()) found.push_back(record(line));
    return found;
  }
  // The records that begin with `prefix` (a level and a message).
  std::vector<std::string> matching(std::string_view prefix) const {
    std::vector<std::string> found;
    for (auto& record : records()) {
      if (record.starts_with(prefix)) found.push_back(std::move(record));
    }
    return found;
  }
  // Whether some line holds `text`.
  bool logged(std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Every line, one after the other, for a failure message.
  std::string joined() const {
    std::string all;
    for (const auto& line : lines()) all += line;
    return all;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  static std::string record(std::string_view line) {
    const auto date = line.find(' ');
    line.remove_prefix(line.find(' ', date + 1) + 1);
    if (line.ends_with('\n')) line.remove_suffix(1);
    return std::string(line);
  }

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// One entry of the application log, as the page receives it.
struct AppLogEntry {
  std::string level;
  std::string message;
  bool operator==(const AppLogEntry&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const AppLogEntry& entry) {
  return out << entry.level << " " << entry.message;
}

// An application logger that keeps the entries it emits.
class AppLogCapture {
 public:
  AppLogCapture() {
    logger.setSink([this](std::string_view, const boost::json::value& data) {
      std::lock_guard lock(mu_);
      entries_.push_back({std::string(data.at("level").as_string()),
                          std::string(data.at("message").as_string())});
    });
  }
  AppLogCapture(const AppLogCapture&) = delete;
  AppLogCapture& operator=(const AppLogCapture&) = delete;

  // The entries since the last take.
  std::vector<AppLogEntry> take() {
    std::lock_guard lock(mu_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mu_;
  std::vector<AppLogEntry> entries_;

 public:
  EventsLogger logger;  // last, so it goes before what its sink writes to
};

}  // namespace brisel::testing
