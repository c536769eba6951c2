#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::sse {

// One server-sent event.
struct Event {
  std::string event;  // the "event:" field; empty for the default type
  std::string data;   // "data:" lines joined with LF
  std::string id;
};

// Incremental server-sent-events parser. Lines end with LF, CR LF or CR (also when a CR LF is
// split between two feeds); lines starting with ":" are comments (keep-alives); a blank line ends
// an event; an event without data is not dispatched; unknown fields are ignored.
class Parser {
 public:
  void feed(std::string_view bytes);
  // Takes the next complete event.
  std::optional<Event> next();
  // At the end of the input: the last event when it was not followed by a blank line.
  std::optional<Event> finish();

 private:
  void line(std::string_view text);
  void dispatch();

  std::string partial_;  // an unfinished line
  bool afterCR_ = false;
  Event pending_;
  bool hasData_ = false;
  std::deque<Event> ready_;
};

}  // namespace brisel::sse
