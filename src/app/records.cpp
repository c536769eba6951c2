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

}  // namespace brisel::app
