#pragma once

#include <chrono>
#include <string>

namespace brisel {

using WallClock = std::chrono::system_clock;

// Local time as "2025/03/07 14:05:09" (diagnostic log lines).
std::string formatLogDate(WallClock::time_point t);
// Local time of day as "14:05:09" (events sent to the window).
std::string formatClock(WallClock::time_point t);
// Local time as "2025-03-07T14:05:09.120" (request stamps, milliseconds truncated).
std::string formatRequestStamp(WallClock::time_point t);

}  // namespace brisel
