#include "http/server/request_head.hpp"

#include <string_view>

#include <boost/beast/core/string.hpp>

namespace brisel::http {

namespace bhttp = boost::beast::http;

int headRefusal(const bhttp::request_header<>& head) {
  // One pass over the fields by their known names, rather than a lookup per name.
  std::size_t hosts = 0;
  std::size_t codings = 0;
  std::string_view coding;
  for (const auto& field : head) {
    if (field.name() == bhttp::field::host) {
      ++hosts;
    } else if (field.name() == bhttp::field::transfer_encoding) {
      if (++codings == 1) coding = field.value();
    }
  }
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return 400;
  if (codings == 0) return 0;
  const bool chunkedAlone = codings == 1 && boost::beast::iequals(coding, "chunked");
  return chunkedAlone ? 0 : 501;
}

}  // namespace brisel::http
