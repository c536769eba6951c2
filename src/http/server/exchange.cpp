#include "http/server/exchange.hpp"

#include <optional>

#include <boost/asio/ip/address.hpp>

namespace brisel::http {

namespace {

std::string_view trim(std::string_view s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

bool isIP(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

// The first entry of a comma-separated address header, when every entry is an IP address.
std::optional<std::string> firstAddress(std::string_view header) {
  std::optional<std::string> first;
  while (true) {
    auto comma = header.find(',');
    auto entry = trim(header.substr(0, comma));
    if (!isIP(entry)) return std::nullopt;
    if (!first) first = std::string(entry);
    if (comma == std::string_view::npos) return first;
    header = header.substr(comma + 1);
  }
}

}  // namespace

ServerExchange::ServerExchange(ServerRequest& request, ServerResponse& response, Channel& channel)
    : request_(request), response_(response), channel_(channel) {}

boost::asio::awaitable<void> ServerExchange::cancelIfClientGoes(boost::asio::awaitable<void> work) {
  return channel_.cancelIfClientGoes(std::move(work));
}

std::string ServerExchange::clientIP() const {
  for (std::string_view name : {"X-Forwarded-For", "X-Real-IP"}) {
    if (auto value = request_.headers.get(name)) {
      if (auto address = firstAddress(*value)) return *address;
    }
  }
  return request_.peerAddress;
}

boost::asio::awaitable<void> ServerExchange::beginStream() { return writeStream({}); }

void ServerExchange::keepStreamAlive(std::chrono::milliseconds interval,
                                     std::string_view comment) {
  if (streaming_) channel_.keepStreamAlive(interval, comment);
}

// Not a coroutine itself: a streamed reply writes once per fragment, and the usual write goes
// straight to the channel without a frame of its own. The head leaves with the first bytes, in
// one write.
boost::asio::awaitable<void> ServerExchange::writeStream(std::string data) {
  if (streaming_) return channel_.writeStream(std::move(data));
  streaming_ = true;
  auto begun = channel_.beginStream(response_, std::move(data));
  // The head is in the channel's hands now; a stream would hold its fields until it ends.
  response_.headers = Fields();
  return begun;
}

boost::asio::awaitable<void> ServerExchange::endStream(std::string last) {
  if (!streaming_) co_await beginStream();
  co_await channel_.endStream(std::move(last));
}

}  // namespace brisel::http
