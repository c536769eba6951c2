/*
 * Converts the configuration records to JSON objects and binds JSON back onto them. Both
 * directions spell out the same keys, so a key changed in a toJson overload has to change in its
 * bind function too. Boost.JSON objects keep insertion order, which makes the order of the
 * assignments the order of the keys in the file.
 */
#include "config/config_json.hpp"

namespace brisel::config {

namespace bj = boost::json;

bj::object toJson(const ProviderConfig& p) {
  bj::object o;
  o["id"] = p.id;
  o["name"] = p.name;
  o["type"] = p.type;
  o["api_key"] = p.api_key;
  o["base_url"] = p.base_url;
  o["model"] = p.model;
  o["ocr_model"] = p.ocr_model;
  o["enabled"] = p.enabled;
  o["default"] = p.is_default;
  o["thinking_mode"] = p.thinking_mode;
  if (!p.headers.empty()) {
    bj::object headers;
    // A repeated name keeps its first position and takes the last value: X-A=1, X-B=2, X-A=3
    // becomes X-A=3, X-B=2.
    for (const auto& [name, value] : p.headers) headers[name] = value;
    o["headers"] = std::move(headers);
  }
  if (p.retries != 0) o["retries"] = p.retries;
  return o;
}

bj::object toJson(const ServiceSettings& s) {
  bj::object o;
  o["listen"] = s.listen;
  o["api_key_required"] = s.api_key_required;
  o["access_key"] = s.access_key;
  bj::array origins;
  for (const auto& origin : s.allowed_origins) origins.emplace_back(origin);
  o["allowed_origins"] = std::move(origins);
  o["allow_private_image_hosts"] = s.allow_private_image_hosts;
  o["fallback_enabled"] = s.fallback_enabled;
  return o;
}

bj::object toJson(const AppConfig& c) {
  bj::object o;
  // A list that is present but empty is written as [], which keeps it distinct from null.
  if (c.providers) {
    bj::array list;
    for (const auto& p : *c.providers) list.emplace_back(toJson(p));
    o["providers"] = std::move(list);
  } else {
    o["providers"] = nullptr;
  }
  o["server_port"] = c.server_port;
  // Callers can't count on "service" being there; protectAccessKey adds it when a kept access key
  // has to be written.
  if (!c.service.isDefault()) o["service"] = toJson(c.service);
  return o;
}

// key_error is neither bound nor written; openKeys sets it after binding.
void bindProviderConfig(JsonBinder& b, ProviderConfig& p) {
  b.field("id", p.id)
      .field("name", p.name)
      .field("type", p.type)
      .field("api_key", p.api_key)
      .field("base_url", p.base_url)
      .field("model", p.model)
      .field("ocr_model", p.ocr_model)
      .field("enabled", p.enabled)
      .field("default", p.is_default)
      .field("thinking_mode", p.thinking_mode)
      .field("headers", p.headers)
      .field("retries", p.retries);
}

void bindServiceSettings(JsonBinder& b, ServiceSettings& s) {
  b.field("listen", s.listen)
      .field("api_key_required", s.api_key_required)
      .field("access_key", s.access_key)
      .field("allowed_origins", s.allowed_origins)
      .field("allow_private_image_hosts", s.allow_private_image_hosts)
      .field("fallback_enabled", s.fallback_enabled);
}

Status bindAppConfig(const bj::value& value, AppConfig& config) {
  JsonBinder b(value, "AppConfig");
  b.list("providers", "ProviderConfig", config.providers, bindProviderConfig);
  b.field("server_port", config.server_port);
  b.object("service", "ServiceSettings", config.service, bindServiceSettings);
  return b.status();
}

}  // namespace brisel::config
