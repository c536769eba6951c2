#pragma once

#include <mutex>
#include <vector>

#include "core/context.hpp"

namespace brisel::app {

// The provider tests in progress, so that one call can end them all. Thread-safe.
class ProviderTests {
 public:
  // A context for one test under `parent`, ended by cancelAll until the test calls finish.
  ContextPtr begin(const ContextPtr& parent);
  void finish(const ContextPtr& test);
  void cancelAll();

 private:
  std::mutex mu_;
  std::vector<ContextPtr> running_;
};

}  // namespace brisel::app
