/*
 * Builds the error values: each factory pairs a fixed text with the kind callers test, and
 * wrapping extends the text while the kind stays.
 */
#include "core/error.hpp"

namespace brisel {

namespace {
// Go-compatible texts: peers and logs show these words.
constexpr std::string_view kCancelled = "context canceled";
constexpr std::string_view kDeadline = "context deadline exceeded";
constexpr std::string_view kEndOfStream = "EOF";
constexpr std::string_view kServerClosed = "http: Server closed";
}  // namespace

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::wrap(std::string_view context, const Error& cause) {
  // Wrapping endOfStream() with "read" gives "read: EOF", still of kind end_of_stream.
  Error e(std::string(context) + ": " + cause.message_, cause.kind_);
  // A copy, so the cause outlives the caller's object; its own cause is shared, keeping longer
  // chains whole.
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::cancelled() { return Error(std::string(kCancelled), ErrorKind::cancelled); }
Error Error::deadlineExceeded() { return Error(std::string(kDeadline), ErrorKind::deadline_exceeded); }
Error Error::endOfStream() { return Error(std::string(kEndOfStream), ErrorKind::end_of_stream); }
Error Error::serverClosed() { return Error(std::string(kServerClosed), ErrorKind::server_closed); }

}  // namespace brisel
