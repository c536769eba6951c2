#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace brisel::config {

// Who may use the API service and what it may reach, read at each start of the service. The
// defaults are the service's behaviour before these settings existed. JSON keys follow the field
// names, in this order.
struct ServiceSettings {
  std::string listen = "all";  // "all": every IPv4 interface; "local": 127.0.0.1 only
  bool api_key_required = false;
  std::string access_key;  // always the plain key in memory
  std::vector<std::string> allowed_origins;  // empty: any web origin is accepted
  bool allow_private_image_hosts = true;     // loopback and private ranges for image downloads
  bool fallback_enabled = false;  // on a provider's failure, the next enabled one is tried

  bool operator==(const ServiceSettings&) const = default;
  bool isDefault() const { return *this == ServiceSettings{}; }
  bool localOnly() const;
};

inline constexpr std::string_view kListenAll = "all";
inline constexpr std::string_view kListenLocal = "local";

// Refuses a `listen` other than the two words, a required key that is empty and an origin that
// is not scheme://host[:port]; the error is the text the page shows.
Status validate(const ServiceSettings& settings);

}  // namespace brisel::config
