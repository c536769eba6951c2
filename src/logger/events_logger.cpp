/*
 * Sends application log lines two ways: as JSON events to the host's sink, and through diag to the
 * diagnostic log. Emit does the first part alone, which has no effect until setSink has been
 * called.
 */
#include "logger/events_logger.hpp"

#include <boost/json/object.hpp>

#include "core/timefmt.hpp"
#include "logger/diagnostic.hpp"

namespace brisel {

namespace {
constexpr std::string_view kLogEvent = "log";
}  // namespace

boost::json::value toJson(const LogEntry& entry) {
  return boost::json::object{{"time", entry.time}, {"level", entry.level}, {"message", entry.message}};
}

void EventsLogger::setSink(EventSink sink) {
  sink_.store(std::make_shared<const EventSink>(std::move(sink)));
}

void EventsLogger::Emit(std::string_view level, std::string_view message) {
  // This copy of the pointer keeps the function alive through the call even if setSink replaces it
  // meanwhile. Null means never set; an empty function is skipped too.
  auto sink = sink_.load();
  if (!sink || !*sink) return;
  LogEntry entry{formatClock(WallClock::now()), std::string(level), std::string(message)};
  (*sink)(kLogEvent, toJson(entry));
}

void EventsLogger::Info(std::string_view message) {
  Emit("info", message);
  diag::info(message);
}

void EventsLogger::Error(std::string_view message) {
  Emit("error", message);
  diag::error(message);
}

void EventsLogger::Debug(std::string_view message) {
  Emit("debug", message);
  diag::write(diag::Level::debug, message);
}

void EventsLogger::Warn(std::string_view message) {
  Emit("warn", message);
  diag::warn(message);
}

}  // namespace brisel
