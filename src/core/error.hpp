#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brisel {

// Kinds that callers test for without comparing texts.
enum class ErrorKind {
  generic,
  cancelled,
  deadline_exceeded,
  end_of_stream,
  server_closed,
  peer_refused,  // the HTTP client's peer filter refused every address of a host
};

// An error value: a message and, when it wraps another error, that cause.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::generic);

  // "<context>: <cause message>"; the kind is the cause's, so wrapping keeps it testable.
  static Error wrap(std::string_view context, const Error& cause);

  static Error cancelled();
  static Error deadlineExceeded();
  static Error endOfStream();
  static Error serverClosed();

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  bool is(ErrorKind kind) const { return kind_ == kind; }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::generic;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace brisel

template <>
struct fmt::formatter<brisel::Error> : fmt::formatter<std::string_view> {
  auto format(const brisel::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
