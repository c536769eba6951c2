#pragma once

// Internal to the server: what it refuses in a request head that Beast's parser accepts. Beast
// types; include only from the server's sources (and the request parser's fuzz target).

#include <boost/beast/http/message.hpp>

namespace brisel::http {

// The status that refuses a request head, or 0 to serve it. HTTP/1.1 asks for exactly one Host
// (an HTTP/1.0 request may have none): 400; of transfer codings only "chunked" alone can be read:
// 501 for any other.
int headRefusal(const boost::beast::http::request_header<>& head);

}  // namespace brisel::http
