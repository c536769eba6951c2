#pragma once

// Internal to the server: the bytes that open a reply, built in one string so that a reply goes
// out in one write with its body.

#include <cstddef>
#include <optional>
#include <string>

#include "http/server/message.hpp"

namespace brisel::http {

// The status line and header fields of a reply, with the empty line that ends them, as Beast's
// serializer writes a message made from `response`'s status and fields: values trimmed, fields
// of a name repeated kept together, then "Content-Length" (none for a status that carries no
// body) and the "Connection" field that says whether the connection stays open.
std::string replyHead(const ServerResponse& response, unsigned version,
                      std::optional<std::size_t> contentLength, bool keepAlive);

// The head of a streamed reply, as the handler set its fields; chunked when `chunked`.
std::string streamHead(const ServerResponse& response, unsigned version, bool chunked);

}  // namespace brisel::http
