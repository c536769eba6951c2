#include "http/sse.hpp"

#include <cstring>

namespace brisel::http::sse {

namespace {

// Where the first line of `bytes` ends. Two memchr scans beat a byte loop: an event is a few
// hundred bytes, and LF nearly always comes first.
std::size_t lineEnd(std::string_view bytes) {
  const char* begin = bytes.data();
  const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', bytes.size()));
  const std::size_t scanned = lf ? static_cast<std::size_t>(lf - begin) : bytes.size();
  const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', scanned));
  if (cr) return static_cast<std::size_t>(cr - begin);
  return lf ? scanned : std::string_view::npos;
}

}  // namespace

void Parser::feed(std::string_view bytes) {
  if (pos_ == input_.size()) {
    input_.clear();
  } else if (pos_ > 0) {
    input_.erase(0, pos_);
  }
  pos_ = 0;
  input_.append(bytes);
}

const Event* Parser::next() {
  std::string_view line;
  while (takeLine(line)) {
    if (!line.empty()) {
      field(line);
    } else if (const auto* event = dispatch()) {
      return event;
    }
  }
  return nullptr;
}

const Event* Parser::finish() {
  if (const auto* event = next()) return event;
  if (pos_ < input_.size()) {
    field(std::string_view(input_).substr(pos_));
    pos_ = input_.size();
  }
  afterCR_ = false;
  return dispatch();
}

bool Parser::takeLine(std::string_view& line) {
  std::string_view rest = std::string_view(input_).substr(pos_);
  if (afterCR_ && !rest.empty()) {
    afterCR_ = false;
    if (rest.front() == '\n') {
      rest.remove_prefix(1);
      ++pos_;
    }
  }
  const auto end = lineEnd(rest);
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  pos_ += end + 1;
  if (rest[end] == '\r') {
    if (end + 1 == rest.size()) {
      afterCR_ = true;
    } else if (rest[end + 1] == '\n') {
      ++pos_;
    }
  }
  return true;
}

void Parser::field(std::string_view line) {
  if (line.front() == ':') return;
  const auto colon = line.find(':');
  const auto name = line.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (name == "data") {
    if (hasData_) pending_.data += '\n';
    pending_.data.append(value);
    hasData_ = true;
  } else if (name == "event") {
    pending_.event.assign(value);
  } else if (name == "id") {
    pending_.id.assign(value);
  }
}

// Hands the pending event out when it has data and starts the next one; the two swap storage, so
// their strings keep their capacity.
const Event* Parser::dispatch() {
  const bool deliver = hasData_;
  if (deliver) std::swap(ready_, pending_);
  pending_.event.clear();
  pending_.data.clear();
  pending_.id.clear();
  hasData_ = false;
  return deliver ? &ready_ : nullptr;
}

}  // namespace brisel::http::sse
