#pragma once

#include <string>

#include "config/app_config.hpp"

namespace brisel::config::testing {

// The two configurations config_worker's save loop writes in turn (`which` 0 or 1). Many
// providers make a file of some 40 kB, so a kill often lands inside a write.
inline AppConfig saveLoopConfig(int which) {
  AppConfig config;
  config.providers.emplace();
  for (int i = 0; i < 150; ++i) {
    ProviderConfig p;
    p.id = "provider-" + std::to_string(i);
    p.name = "Provider " + std::to_string(i);
    p.type = "openai";
    p.base_url = "https://models.example/v1";
    p.model = which ? "model-b" : "model-a";
    config.providers->push_back(p);
  }
  config.server_port = which ? 2222 : 1111;
  return config;
}

}  // namespace brisel::config::testing
