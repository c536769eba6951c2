#pragma once

#include <string>

#include "core/error.hpp"
#include "prompts/template.hpp"

namespace brisel::prompts {

// Appends the output of `compiled` with `values` (null: no values at all) to `out`. On failure
// `out` holds a partial output that the caller discards.
Status execute(const Template& compiled, const Values* values, std::string& out);

}  // namespace brisel::prompts
