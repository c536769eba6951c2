/*
 * Writes wall-clock times as local-time text: localParts breaks a time down into calendar fields,
 * and fmt prints them zero-padded so that the columns line up.
 */
#include "core/timefmt.hpp"

#include <ctime>

#include <fmt/format.h>

namespace brisel {

namespace {

std::tm localParts(WallClock::time_point t) {
  std::time_t secs = WallClock::to_time_t(t);
  std::tm parts{};
  // localtime_r fills the caller's struct, while localtime would hand all threads one static
  // buffer.
  localtime_r(&secs, &parts);
  return parts;
}

}  // namespace

std::string formatLogDate(WallClock::time_point t) {
  auto p = localParts(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", p.tm_year + 1900, p.tm_mon + 1,
                     p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec);
}

// Every access record and log event asks for the time of day: the text is made once a second
// per thread.
std::string formatClock(WallClock::time_point t) {
  struct Cached {
    std::time_t second = -1;
    std::string text;
  };
  thread_local Cached cached;
  const std::time_t second = WallClock::to_time_t(t);
  // 14:05:09.120 and 14:05:09.900 fall in the same second, so the later call copies the kept text
  // without a conversion.
  if (second != cached.second) {
    auto p = localParts(t);
    cached.text = fmt::format("{:02}:{:02}:{:02}", p.tm_hour, p.tm_min, p.tm_sec);
    cached.second = second;
  }
  return cached.text;
}

std::string formatRequestStamp(WallClock::time_point t) {
  auto p = localParts(t);
  auto since = t.time_since_epoch();
  // The whole seconds are taken off the milliseconds since the epoch: 5120 ms less 5 s leaves 120,
  // printed as ".120".
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since) -
                std::chrono::duration_cast<std::chrono::seconds>(since);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", p.tm_year + 1900, p.tm_mon + 1,
                     p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec, millis.count());
}

}  // namespace brisel
