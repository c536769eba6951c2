#pragma once

// What `main` wires for the API service, for tests: the test program's engine and client, the
// embedded prompt tree loaded once on first use, and the application logger the test brings.

#include <memory>

#include "core/embedded.hpp"
#include "logger/events_logger.hpp"
#include "prompts/template_set.hpp"
#include "server/dependencies.hpp"
#include "support/engine.hpp"

namespace brisel::fake {

inline const std::shared_ptr<const prompts::TemplateSet>& sharedBuiltInTemplates() {
  static const auto templates =
      std::make_shared<const prompts::TemplateSet>(prompts::TemplateSet::load(embedded::resources()));
  return templates;
}

inline const prompts::TemplateSet& builtInTemplates() { return *sharedBuiltInTemplates(); }

inline server::Dependencies dependencies(EventsLogger& logger) {
  return {testEngine(), testClient(), sharedBuiltInTemplates(), logger};
}

}  // namespace brisel::fake
