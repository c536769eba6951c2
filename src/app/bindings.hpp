#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>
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

// A bound method that waits on the network instead of blocking: it runs on the network engine
// and holds no worker while it waits.
using EngineMethod = boost::asio::awaitable<Result<boost::json::value>> (*)(App& app,
                                                                              boost::json::array args);

// The engine method of that name ("TestProvider"), or nullptr.
EngineMethod findEngineMethod(std::string_view name);

}  // namespace brisel::app
