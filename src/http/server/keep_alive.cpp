// Keep-alive comments of a streamed reply. One timer per stream: a write only notes its time, and
// the timer, when it fires, either sends the comment (the interval passed without a write) or
// waits again until an interval after the last write.

#include <fmt/format.h>

#include "http/server/connection.hpp"

namespace brisel::http {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

}  // namespace

void ServerConnection::keepStreamAlive(std::chrono::milliseconds interval,
                                       std::string_view comment) {
  if (interval.count() <= 0 || comment.empty()) return;
  keepAliveInterval_ = interval;
  keepAliveBytes_ = chunked_ ? fmt::format("{:x}\r\n{}\r\n", comment.size(), comment)
                             : std::string(comment);
  lastWrite_ = Clock::now();
  armKeepAlive(lastWrite_ + interval);
}

void ServerConnection::armKeepAlive(Clock::time_point at) {
  keepAliveTimer_.expires_at(at);
  keepAliveTimer_.async_wait([self = shared_from_this(), round = keepAliveRound_](error_code ec) {
    if (!ec && round == self->keepAliveRound_) self->keepAliveDue();
  });
}

// On the connection's executor, between the stream's own steps.
void ServerConnection::keepAliveDue() {
  const auto now = Clock::now();
  auto next = lastWrite_ + keepAliveInterval_;
  if (now >= next) {
    // A write still waiting for room means a slow client, not a silent stream.
    if (!writing_) sendKeepAlive();
    lastWrite_ = now;
    next = now + keepAliveInterval_;
  }
  if (!streamBroken_) armKeepAlive(next);
}

// Only what the socket takes at once, and never before the head: a client that does not read
// gets no comments, and a comment cut short is finished before the stream's next bytes
// (sendStream, which also writes the stream's end).
void ServerConnection::sendKeepAlive() {
  if (streamBroken_ || !unsentKeepAlive_.empty() || !pendingHead_.empty()) return;
  error_code ec;
  const std::size_t sent = socket_.write_some(asio::buffer(keepAliveBytes_), ec);
  if (ec == asio::error::would_block) return;
  if (ec) {
    streamBroken_ = true;
    return;
  }
  unsentKeepAlive_ = std::string_view(keepAliveBytes_).substr(sent);
}

void ServerConnection::stopKeepAlive() {
  if (keepAliveInterval_.count() == 0) return;
  keepAliveInterval_ = std::chrono::milliseconds(0);
  ++keepAliveRound_;
  keepAliveTimer_.cancel();
}

}  // namespace brisel::http
