#include "core/timefmt.hpp"

#include <ctime>

#include <fmt/format.h>

namespace brisel {

namespace {

std::tm localParts(WallClock::time_point t) {
  std::time_t secs = WallClock::to_time_t(t);
  std::tm parts{};
  localtime_r(&secs, &parts);
  return parts;
}

}  // namespace

std::string formatLogDate(WallClock::time_point t) {
  auto p = localParts(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", p.tm_year + 1900, p.tm_mon + 1,
                     p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec);
}

std::string formatClock(WallClock::time_point t) {
  auto p = localParts(t);
  return fmt::format("{:02}:{:02}:{:02}", p.tm_hour, p.tm_min, p.tm_sec);
}

std::string formatRequestStamp(WallClock::time_point t) {
  auto p = localParts(t);
  auto since = t.time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since) -
                std::chrono::duration_cast<std::chrono::seconds>(since);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", p.tm_year + 1900, p.tm_mon + 1,
                     p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec, millis.count());
}

}  // namespace brisel
