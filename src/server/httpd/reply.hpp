#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "server/httpd/message.hpp"

namespace brisel::httpd {

// Fills `response` with a compact JSON body written by the program's one encoder.
void replyJSON(Response& response, int status, const boost::json::value& body);
// Fills `response` with a plain-text body.
void replyText(Response& response, int status, std::string_view text);

}  // namespace brisel::httpd
