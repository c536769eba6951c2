/*
 * Builds one JSON object per result struct, adding keys in the order in which the object then
 * keeps them. Flags and numbers are written even when false or zero, while optional texts go
 * through putUnlessEmpty.
 */
#include "app/records.hpp"

#include <boost/json/object.hpp>

namespace brisel::app {

namespace bj = boost::json;

namespace {

void putUnlessEmpty(bj::object& o, std::string_view key, const std::string& value) {
  if (!value.empty()) o[key] = value;
}

}  // namespace

bj::value toJson(const PortStatus& status) {
  return bj::object{{"available", status.available}, {"message", status.message}};
}

bj::value toJson(const TestResult& result) {
  bj::object o;
  o["success"] = result.success;
  putUnlessEmpty(o, "error", result.error);
  putUnlessEmpty(o, "response", result.response);
  return o;
}

// A stopped service still yields its port and three false flags, but neither URL key, since
// GetServiceStatus returns before filling them.
bj::value toJson(const ServiceStatus& status) {
  bj::object o;
  o["running"] = status.running;
  o["port"] = status.port;
  putUnlessEmpty(o, "url", status.url);
  putUnlessEmpty(o, "lan_url", status.lan_url);
  o["local_accessible"] = status.local_accessible;
  o["lan_accessible"] = status.lan_accessible;
  return o;
}

bj::value toJson(const PromptEntry& entry) {
  bj::object o{{"name", entry.name}, {"state", entry.state}};
  putUnlessEmpty(o, "error", entry.error);
  return o;
}

bj::value toJson(const PromptTexts& texts) {
  bj::object o{{"builtin", texts.builtin}};
  // Null marks a missing override, so an override that exists but is empty still comes out as "".
  o["override"] = texts.override_ ? bj::value(*texts.override_) : bj::value(nullptr);
  return o;
}

bj::value toJson(const PromptPreview& preview) {
  return bj::object{{"system", preview.system}, {"user", preview.user}};
}

}  // namespace brisel::app
