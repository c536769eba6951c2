/*
 * Turns a byte stream cut at arbitrary points into server-sent events. feed splits the bytes into
 * lines, line gathers their fields in pending_, and a blank line makes dispatch queue the event in
 * ready_ for next to take. Unfinished state carries over between feeds, so finish comes after the
 * last one.
 */
#include "core/sse_parser.hpp"

namespace brisel::sse {

namespace {

// Where the first line of `bytes` ends: a plain scan, as find_first_of looks each byte up in the
// set of two through a call.
std::size_t lineEnd(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' || bytes[i] == '\r') return i;
  }
  return std::string_view::npos;
}

}  // namespace

void Parser::feed(std::string_view bytes) {
  // An empty feed must leave afterCR_ set, or the LF of a split CR LF would later count as a blank
  // line.
  if (bytes.empty()) return;
  if (afterCR_ && !bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
  afterCR_ = false;
  while (!bytes.empty()) {
    auto end = lineEnd(bytes);
    if (end == std::string_view::npos) {
      partial_.append(bytes);
      return;
    }
    if (partial_.empty()) {
      line(bytes.substr(0, end));
    } else {
      partial_.append(bytes.substr(0, end));
      line(partial_);
      partial_.clear();
    }
    if (bytes[end] == '\r') {
      if (end + 1 == bytes.size()) afterCR_ = true;
      else if (bytes[end + 1] == '\n') ++end;
    }
    bytes.remove_prefix(end + 1);
  }
}

std::optional<Event> Parser::next() {
  if (ready_.empty()) return std::nullopt;
  Event e = std::move(ready_.front());
  ready_.pop_front();
  return e;
}

std::optional<Event> Parser::finish() {
  if (!partial_.empty()) {
    std::string last;
    last.swap(partial_);
    line(last);
  }
  dispatch();
  afterCR_ = false;
  // Events queued earlier come out first, so after finish the caller goes on with next until it
  // yields none.
  return next();
}

void Parser::line(std::string_view text) {
  if (text.empty()) {
    dispatch();
    return;
  }
  if (text.front() == ':') return;
  auto colon = text.find(':');
  auto field = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data") {
    // The flag is tested, not the text, so that an empty first line counts: "data:" then "data: a"
    // gives LF and "a".
    if (hasData_) pending_.data += '\n';
    pending_.data.append(value);
    hasData_ = true;
  } else if (field == "event") {
    pending_.event.assign(value);
  } else if (field == "id") {
    pending_.id.assign(value);
  }
}

void Parser::dispatch() {
  if (hasData_) ready_.push_back(std::move(pending_));
  // Also drops the name and id of a block without data, so neither carries over to the next event.
  pending_ = Event{};
  hasData_ = false;
}

}  // namespace brisel::sse
