#pragma once

// Internal to the server: the bytes that open a reply. Beast types; include only from the
// server's sources.

#include <string>

#include <boost/beast/http/message.hpp>

namespace brisel::http {

// The status line and header fields of `head`, with the empty line that ends them, in the bytes
// Beast's serializer writes: the fields in the order its container keeps them (repeated names
// together, Content-Length and Connection where setting them put them). Built in one string, so
// that a reply goes out in one write with its body.
std::string responseHead(const boost::beast::http::response_header<>& head);

}  // namespace brisel::http
