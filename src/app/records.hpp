#pragma once

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

namespace brisel::app {

// Result of CheckPort.
struct PortStatus {
  bool available = false;
  std::string message;
};

// Result of TestProvider; `error` and `response` are left out of the JSON when empty.
struct TestResult {
  bool success = false;
  std::string error;
  std::string response;
};

// Result of GetServiceStatus; `url` and `lan_url` are left out of the JSON when empty.
struct ServiceStatus {
  bool running = false;
  std::int64_t port = 0;
  std::string url;
  std::string lan_url;
  bool local_accessible = false;
  bool lan_accessible = false;
};

// JSON objects with the keys in field order.
boost::json::value toJson(const PortStatus& status);
boost::json::value toJson(const TestResult& result);
boost::json::value toJson(const ServiceStatus& status);

}  // namespace brisel::app
