#pragma once

#include <optional>

#include "config/master_key.hpp"
#include "core/error.hpp"

namespace brisel::config {

// The master key's entry in the desktop's Secret Service (schema "app.brisel.MasterKey").
// Blocking D-Bus calls on the caller's thread, each abandoned when the service does not answer
// within a few seconds (no session bus, a service that never starts).

// The stored key, or none when the Secret Service holds none.
Result<std::optional<MasterKey>> lookupSecretServiceKey();
Status storeSecretServiceKey(const MasterKey& key);

}  // namespace brisel::config
