#pragma once

// Internal to the HTTP client: where a response body's bytes are once its head is read. Bodies
// are found in the connection's buffer and handed out as views of it, chunk framing stepped over,
// so a streamed reply costs no copy and no general-purpose parser per event.

#include <cstdint>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace brisel::http {

class BodyFraming {
 public:
  // No body at all: done from the start.
  BodyFraming() = default;
  static BodyFraming withLength(std::uint64_t length);
  static BodyFraming chunked();
  // Delimited by the peer closing the connection.
  static BodyFraming untilClose();

  struct Step {
    std::string_view data;  // body bytes: a view of the input
    std::size_t used = 0;   // input bytes taken, framing included
  };

  // Takes from the front of `in` the next body bytes and the framing before them. No data and
  // not done means the input ran out: take `used` bytes off and read more. A framing fault sets
  // `ec` (Beast's bad_chunk).
  Step take(std::string_view in, boost::system::error_code& ec);

  // The peer closed the connection: the end of a body that runs until then, else a body cut
  // short (Beast's partial_message in `ec`).
  void atClose(boost::system::error_code& ec);

  bool done() const { return state_ == State::done; }
  bool endsAtClose() const { return state_ == State::untilClose; }

 private:
  enum class State { done, length, untilClose, sizeLine, data, dataEnd, trailer };

  explicit BodyFraming(State state, std::uint64_t remaining = 0)
      : state_(state), remaining_(remaining) {}

  // Chunk framing up to the next data, the end of the input or the end of the body.
  Step takeChunked(std::string_view in, boost::system::error_code& ec);
  // As much of `in` as the body or the chunk still has, counted off.
  std::string_view takeRemaining(std::string_view in);
  bool takeSizeLine(std::string_view line);

  State state_ = State::done;
  std::uint64_t remaining_ = 0;  // of the body (length) or of the current chunk (data)
  std::size_t trailerBytes_ = 0;
};

}  // namespace brisel::http
