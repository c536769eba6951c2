#pragma once

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace brisel::services {

// Takes one non-empty fragment of a streamed reply and has it written out (as one event, flushed)
// by the time it resumes the caller. Write failures are the receiver's business: it never fails.
using StreamCallback = std::function<boost::asio::awaitable<void>(std::string_view fragment)>;

}  // namespace brisel::services
