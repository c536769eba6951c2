#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// One row of ListPrompts: the template name and "builtin", "override" or "broken"; a broken
// override's fault ("第 12 行: 未闭合的 {{if}}") as `error`, left out otherwise.
struct PromptEntry {
  std::string name;
  std::string_view state;
  std::string error;
};

// Result of ReadPrompt: the built-in text and the override's, null when there is none.
struct PromptTexts {
  std::string builtin;
  std::optional<std::string> override_;
};

// Result of PreviewPrompts: the system message as sent (with its time stamp line) and the user
// message's text.
struct PromptPreview {
  std::string system;
  std::string user;
};

// JSON objects with the keys in field order.
boost::json::value toJson(const PortStatus& status);
boost::json::value toJson(const TestResult& result);
boost::json::value toJson(const ServiceStatus& status);
boost::json::value toJson(const PromptEntry& entry);
boost::json::value toJson(const PromptTexts& texts);
boost::json::value toJson(const PromptPreview& preview);

}  // namespace brisel::app
