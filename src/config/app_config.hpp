#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace brisel::config {

// Provider kind: "ark", "openai", "qwen", "kimi", "zhipu", "ollama"; other values are kept as is.
using ProviderType = std::string;

// One configured model provider. JSON keys follow the field names, in this order.
struct ProviderConfig {
  std::string id;
  std::string name;
  ProviderType type;
  std::string api_key;  // always the plain key in memory
  std::string base_url;
  std::string model;
  std::string ocr_model;
  bool enabled = false;
  bool is_default = false;  // JSON key "default"
  std::string thinking_mode;
};

// The whole configuration file.
struct AppConfig {
  // Absent (null in the file and never replaced since) is written back as null.
  std::optional<std::vector<ProviderConfig>> providers;
  std::int64_t server_port = 8080;

  // The first provider that is both default and enabled, else the first enabled one.
  const ProviderConfig* GetDefaultProvider() const;
  const ProviderConfig* GetProviderByID(const std::string& id) const;
};

}  // namespace brisel::config
