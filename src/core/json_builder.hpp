#pragma once

// The parse behind jsonParseBody (json.hpp).

#include <string_view>

#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

namespace brisel::json_builder {

// The document boost::json::parse builds from `text`, or null with `ec` set as it sets it. A string
// that the parser hands over in pieces (one with escapes) is gathered in blocks of its own, each
// freed as it is copied into the document's string: the parser's own way gathers it in one buffer
// that doubles as it grows and then copies it, holding a long string up to three times.
boost::json::value parse(std::string_view text, const boost::json::parse_options& options,
                         boost::system::error_code& ec);

}  // namespace brisel::json_builder
