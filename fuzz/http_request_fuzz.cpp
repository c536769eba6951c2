// Feeds the input to the server's request reading as a connection would, all at once and then a
// few bytes at a time: Beast's request parser under the server's limits, the head checks the
// server adds, and the split of the target into path and query. Any bytes must end in a request
// or a refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/server/message.hpp"
#include "http/server/request_head.hpp"

namespace {

namespace bhttp = boost::beast::http;

void parse(std::string_view input, std::size_t step) {
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(1024 * 1024);
  boost::beast::error_code ec;
  std::size_t at = 0;
  while (!parser.is_done() && at < input.size()) {
    const auto piece = input.substr(at, step);
    const auto used = parser.put(boost::asio::buffer(piece.data(), piece.size()), ec);
    if (ec == bhttp::error::need_more) ec = {};
    if (ec) return;
    if (used == 0 && piece.size() == input.size() - at) return;
    at += used == 0 ? 0 : used;
    if (used == 0) step *= 2;
    if (parser.is_header_done() && brisel::http::headRefusal(parser.get()) != 0) return;
  }
  if (!parser.is_header_done()) return;
  auto target = brisel::http::splitTarget(parser.get().target());
  if (!target) return;
  brisel::http::ServerRequest request;
  request.rawQuery = target->rawQuery;
  (void)request.query("a");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  parse(input, input.size() + 1);
  parse(input, 7);
  return 0;
}
