#pragma once

// The service endpoints' fixture: the API server with a provider of type "qwen" and thinking
// "enabled", its main model "main-model" and the OCR model on the fake provider.

#include "support/api_server.hpp"

namespace brisel::testing {

class ServiceEndpoints : public ApiServerTest {
 protected:
  void SetUp() override {
    start({.type = "qwen", .thinkingMode = "enabled", .model = "main-model"});
  }
};

}  // namespace brisel::testing
