#pragma once

#include "http/client/client.hpp"

namespace brisel::services {

// Where downloads of caller-named images may connect. Link-local and cloud-metadata addresses
// are refused always; loopback, private, shared and unspecified addresses only when
// `allowPrivate` is false. An IPv4 address inside an IPv6 one (mapped, or the NAT64 prefix)
// counts as that IPv4 address.
http::PeerFilter imageHostFilter(bool allowPrivate);

}  // namespace brisel::services
