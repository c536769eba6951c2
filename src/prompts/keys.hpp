#pragma once

#include "prompts/registry.hpp"
#include "prompts/template.hpp"

namespace brisel::prompts {

// The value keys a compiled template prints and the ones its conditions test.
TemplateKeys collectKeys(const Template& compiled);

}  // namespace brisel::prompts
