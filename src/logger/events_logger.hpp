#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <fmt/format.h>

namespace brisel {

// Where host events go: the event name ("log", "access_log") and its one JSON data value.
using EventSink = std::function<void(std::string_view name, const boost::json::value& data)>;

// One application log line as the window receives it.
struct LogEntry {
  std::string time;     // "HH:MM:SS", local
  std::string level;    // "info", "error", "debug" or "warn"
  std::string message;
};
boost::json::value toJson(const LogEntry& entry);

// The application logger: every line becomes a `log` event once the host has set its sink, and a
// diagnostic line at the same level (debug lines reach the sink only). `main` makes the program's
// one logger and hands it to the controller and the services.
class EventsLogger {
 public:
  // Connects the logger to the host; called once at start-up.
  void setSink(EventSink sink);

  void Info(std::string_view message);
  void Error(std::string_view message);
  void Debug(std::string_view message);
  void Warn(std::string_view message);
  // Sends a `log` event only; no diagnostic line. Does nothing before the sink is set.
  void Emit(std::string_view level, std::string_view message);

  template <class... A>
  void Infof(fmt::format_string<A...> format, A&&... args) {
    Info(fmt::format(format, std::forward<A>(args)...));
  }
  template <class... A>
  void Errorf(fmt::format_string<A...> format, A&&... args) {
    Error(fmt::format(format, std::forward<A>(args)...));
  }
  template <class... A>
  void Warnf(fmt::format_string<A...> format, A&&... args) {
    Warn(fmt::format(format, std::forward<A>(args)...));
  }

 private:
  std::atomic<std::shared_ptr<const EventSink>> sink_;
};

}  // namespace brisel
