#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "http/server/message.hpp"

namespace brisel::http {

// Fills `response` with a compact JSON body written by the program's one encoder.
void replyJSON(ServerResponse& response, int status, const boost::json::value& body);
// Fills `response` with a JSON body encoded beforehand, such as a constant reply's.
void replyEncodedJSON(ServerResponse& response, int status, std::string json);
// Fills `response` with a plain-text body.
void replyText(ServerResponse& response, int status, std::string_view text);

}  // namespace brisel::http
