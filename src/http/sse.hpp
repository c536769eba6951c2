#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisel::http::sse {

// The media type of an event stream: a streamed reply's Content-Type, a streamed request's Accept.
inline constexpr std::string_view kContentType = "text/event-stream";

// One server-sent event.
struct Event {
  std::string event;  // the "event:" field; empty for the default type
  std::string data;   // "data:" lines joined with LF
  std::string id;
};

// Incremental server-sent-events parser. Lines end with LF, CR LF or CR (also when a CR LF is
// split between two feeds); lines starting with ":" are comments (keep-alives); a blank line ends
// an event; an event without data is not dispatched; unknown fields are ignored.
//
// Input is parsed as events are taken, into storage the parser reuses: a streamed reply passes
// an event per fragment, and none of them costs an allocation once the first few have been seen.
class Parser {
 public:
  void feed(std::string_view bytes);
  // Takes the next complete event; it stays valid until the next call to the parser.
  const Event* next();
  // At the end of the input: also the last event when it was not followed by a blank line.
  const Event* finish();

 private:
  // Takes the next whole line off the input; false when the input holds none.
  bool takeLine(std::string_view& line);
  void field(std::string_view line);
  const Event* dispatch();

  std::string input_;    // fed and not parsed yet, from pos_
  std::size_t pos_ = 0;
  bool afterCR_ = false;  // the last line ended with a CR that may be the first half of CR LF
  Event pending_;
  bool hasData_ = false;
  Event ready_;
};

}  // namespace brisel::http::sse
