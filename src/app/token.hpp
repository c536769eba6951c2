#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace brisel::app {

// 256 random bits from the system's generator, as 64 lower-case hex digits.
Result<std::string> makeToken();

// Compares in time that does not depend on where the texts differ.
bool tokenMatches(std::string_view expected, std::string_view offered);

}  // namespace brisel::app
