#pragma once

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/error.hpp"

namespace brisel::app {

class App;

// One bound method as the page calls it: JSON arguments in, the JSON result (null for none) or
// the method's error out. Arguments are decoded leniently: unknown keys are ignored and missing
// ones take empty, zero or false values.
using BoundMethod = Result<boost::json::value> (*)(App& app, const boost::json::array& args);

// The method of that name ("StartService"), or nullptr.
BoundMethod findBoundMethod(std::string_view name);

}  // namespace brisel::app
