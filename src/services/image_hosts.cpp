/*
 * Decides whether a connection to an IP address may go ahead by sorting the address into one of
 * three ranges. IPv4 takes the first matching row of a block table; IPv6 is first searched for an
 * IPv4 address inside it and otherwise goes through its own checks. The filter handed out is one
 * of two plain predicates over that result, so both settings share a single classification.
 */
#include "services/image_hosts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace brisel::services {

namespace {

namespace ip = boost::asio::ip;

// public_host passes both filters, private_host only the one for allowPrivate, and never passes
// neither.
enum class Range { public_host, private_host, never };

// `base` must have zeros below its first `bits` bits, because the masked address is compared with
// the whole of it; a stray low bit would make the row match nothing.
struct V4Block {
  std::uint32_t base;
  int bits;
  Range range;
};

// First octet highest, the same order as to_uint(): v4(10, 0, 0, 0) is 0x0A000000.
constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// The metadata address first: it lies inside the shared range.
constexpr std::array<V4Block, 10> kV4Blocks{{
    {v4(100, 100, 100, 200), 32, Range::never},  // cloud metadata
    {v4(169, 254, 0, 0), 16, Range::never},      // link-local, metadata
    {v4(0, 0, 0, 0), 8, Range::private_host},    // "this host": reaches loopback
    {v4(10, 0, 0, 0), 8, Range::private_host},
    {v4(100, 64, 0, 0), 10, Range::private_host},  // shared (carrier-grade NAT)
    {v4(127, 0, 0, 0), 8, Range::private_host},
    {v4(172, 16, 0, 0), 12, Range::private_host},
    {v4(192, 168, 0, 0), 16, Range::private_host},
    {v4(224, 0, 0, 0), 4, Range::private_host},  // multicast
    {v4(240, 0, 0, 0), 4, Range::private_host},  // reserved, broadcast
}};

Range rangeOf(const ip::address_v4& address) {
  const auto value = address.to_uint();
  for (const auto& block : kV4Blocks) {
    const std::uint32_t mask = block.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - block.bits);
    if ((value & mask) == block.base) return block.range;
  }
  return Range::public_host;
}

// The IPv4 address carried by an IPv4-mapped or NAT64 (64:ff9b::/96) address.
std::optional<ip::address_v4> embeddedV4(const ip::address_v6& address) {
  if (address.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address);
  const auto bytes = address.to_bytes();
  // The eight bytes not listed are zero, so the comparison covers the full 96-bit prefix and not
  // just its first four bytes.
  constexpr std::array<unsigned char, 12> kNat64{0x00, 0x64, 0xff, 0x9b};
  if (!std::equal(kNat64.begin(), kNat64.end(), bytes.begin())) return std::nullopt;
  return ip::address_v4({bytes[12], bytes[13], bytes[14], bytes[15]});
}

Range rangeOf(const ip::address_v6& address) {
  if (auto inner = embeddedV4(address)) return rangeOf(*inner);
  static const auto kMetadata = ip::make_address_v6("fd00:ec2::254");
  const auto bytes = address.to_bytes();
  // Tested before the unique local range, which contains the metadata address: its first byte 0xfd
  // masked with 0xfe is 0xfc, so the later test would only make it private_host.
  if (address == kMetadata || address.is_link_local()) return Range::never;
  if (address.is_loopback() || address.is_unspecified() || address.is_multicast() ||
      (bytes[0] & 0xfe) == 0xfc) {  // unique local fc00::/7
    return Range::private_host;
  }
  return Range::public_host;
}

Range rangeOf(const ip::address& address) {
  return address.is_v4() ? rangeOf(address.to_v4()) : rangeOf(address.to_v6());
}

bool publicOnly(const ip::address& address) { return rangeOf(address) == Range::public_host; }

bool notLinkLocal(const ip::address& address) { return rangeOf(address) != Range::never; }

}  // namespace

http::PeerFilter imageHostFilter(bool allowPrivate) {
  return allowPrivate ? notLinkLocal : publicOnly;
}

}  // namespace brisel::services
