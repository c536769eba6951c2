#include "http/server/request_head.hpp"

#include <boost/beast/core/string.hpp>

namespace brisel::http {

namespace bhttp = boost::beast::http;

int headRefusal(const bhttp::request_header<>& head) {
  const auto hosts = head.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return 400;
  const auto codings = head.count(bhttp::field::transfer_encoding);
  if (codings == 0) return 0;
  const bool chunkedAlone =
      codings == 1 && boost::beast::iequals(head[bhttp::field::transfer_encoding], "chunked");
  return chunkedAlone ? 0 : 501;
}

}  // namespace brisel::http
