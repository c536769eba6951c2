/*
 * Finds the body data in the bytes of an HTTP message, framed by a length, by chunks or by the
 * close of the connection. take returns a view of data inside the input and the number of bytes
 * used up; it keeps no copy of the rest, so the caller must pass unused bytes again with more
 * behind them. The state moves on only over complete framing, and atClose tells whether the body
 * had ended when the connection did.
 */
#include "http/client/body_framing.hpp"

#include <algorithm>
#include <optional>

#include <boost/beast/http/error.hpp>

#include "core/hex.hpp"

namespace brisel::http {

namespace {

namespace bhttp = boost::beast::http;

// A chunk's size line with its extensions, and the trailer after the last chunk: both are
// framing the client ignores, so a peer may not make it buffer without bound.
constexpr std::size_t kSizeLineLimit = 4 * 1024;
constexpr std::size_t kTrailerLimit = 64 * 1024;

struct Line {
  std::string_view text;  // without its line end
  std::size_t length;     // with it
  bool crlf;              // it ends with CR LF, as framing lines must
};

// The line at the front of `in`; none while its LF has not come.
std::optional<Line> frontLine(std::string_view in) {
  const auto lf = in.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  const bool crlf = lf > 0 && in[lf - 1] == '\r';
  return Line{in.substr(0, crlf ? lf - 1 : lf), lf + 1, crlf};
}

}  // namespace

BodyFraming BodyFraming::withLength(std::uint64_t length) {
  // In State::length an empty body would count as unfinished until the next take, and atClose
  // would report it as partial.
  return length == 0 ? BodyFraming() : BodyFraming(State::length, length);
}

BodyFraming BodyFraming::chunked() { return BodyFraming(State::sizeLine); }

BodyFraming BodyFraming::untilClose() { return BodyFraming(State::untilClose); }

BodyFraming::Step BodyFraming::take(std::string_view in, boost::system::error_code& ec) {
  switch (state_) {
    case State::done: return {};
    case State::untilClose: return {in, in.size()};
    case State::length: {
      // Bytes past the stated length stay unused: with 4 remaining and 10 given, 4 are taken.
      const auto data = takeRemaining(in);
      if (remaining_ == 0) state_ = State::done;
      return {data, data.size()};
    }
    default: return takeChunked(in, ec);
  }
}

BodyFraming::Step BodyFraming::takeChunked(std::string_view in, boost::system::error_code& ec) {
  Step step;
  for (;;) {
    const auto rest = in.substr(step.used);
    switch (state_) {
      case State::sizeLine: {
        const auto line = frontLine(rest);
        if (!line) {
          if (rest.size() > kSizeLineLimit) ec = bhttp::error::bad_chunk;
          return step;
        }
        // takeSizeLine comes last because it changes the state when it succeeds, which a line
        // refused for its ending or length must not do.
        if (!line->crlf || line->length > kSizeLineLimit || !takeSizeLine(line->text)) {
          ec = bhttp::error::bad_chunk;
          return step;
        }
        step.used += line->length;
        break;
      }
      case State::data:
        if (rest.empty()) return step;
        step.data = takeRemaining(rest);
        step.used += step.data.size();
        if (remaining_ == 0) state_ = State::dataEnd;
        // A step holds one contiguous view, so each run of data ends the call. For "5 CR LF hello
        // CR LF 0 CR LF CR LF" the first call uses 8 bytes and returns "hello"; the next uses the
        // other 7, returns no data and ends in State::done.
        return step;
      case State::dataEnd:
        // A lone CR stays unused until its LF can be checked with it.
        if (rest.size() < 2) return step;
        if (rest[0] != '\r' || rest[1] != '\n') {
          ec = bhttp::error::bad_chunk;
          return step;
        }
        step.used += 2;
        state_ = State::sizeLine;
        break;
      case State::trailer: {
        const auto line = frontLine(rest);
        if (!line) {
          // The unfinished line is added for the test only, as its bytes come again in the next
          // call; trailerBytes_ counts finished lines, so the limit holds for the whole trailer.
          if (trailerBytes_ + rest.size() > kTrailerLimit) ec = bhttp::error::bad_chunk;
          return step;
        }
        trailerBytes_ += line->length;
        if (!line->crlf || trailerBytes_ > kTrailerLimit) {
          ec = bhttp::error::bad_chunk;
          return step;
        }
        step.used += line->length;
        if (line->text.empty()) {
          state_ = State::done;
          return step;
        }
        break;
      }
      default: return step;
    }
  }
}

std::string_view BodyFraming::takeRemaining(std::string_view in) {
  // The minimum is taken in 64 bits before the cast; it is at most in.size(), so it fits size_t.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
  remaining_ -= n;
  return in.substr(0, n);
}

// chunk-size [ chunk-ext ]: hexadecimal digits, then nothing or (after optional blanks) ";" and
// extensions, which are ignored.
bool BodyFraming::takeSizeLine(std::string_view line) {
  std::uint64_t size = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    const int digit = hexDigitValue(line[i]);
    if (digit < 0) break;
    // Four more bits would push the top ones out. Sixteen F digits still pass, a seventeenth is
    // refused; leading zeros do no harm.
    if (size > (UINT64_MAX >> 4)) return false;
    size = (size << 4) | static_cast<unsigned>(digit);
  }
  if (i == 0) return false;
  const auto rest = line.substr(i);
  const auto ext = rest.find_first_not_of(" \t");
  // "1A;x=1" gives 26 and "5 ;x" gives 5, but "5 x" is refused; blanks alone after the digits are
  // accepted.
  if (ext != std::string_view::npos && rest[ext] != ';') return false;
  remaining_ = size;
  state_ = size == 0 ? State::trailer : State::data;
  return true;
}

void BodyFraming::atClose(boost::system::error_code& ec) {
  if (state_ == State::untilClose) {
    state_ = State::done;
    return;
  }
  // A close ends an untilClose body properly, but in the length and chunked states it cuts the
  // body short, even when just the final blank line is lacking.
  if (state_ != State::done) ec = bhttp::error::partial_message;
}

}  // namespace brisel::http
