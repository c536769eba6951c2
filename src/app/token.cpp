/*
 * Makes a random token as hex text and compares an offered one with it, using OpenSSL for both the
 * randomness and the constant-time comparison.
 */
#include "app/token.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "app/texts.hpp"

namespace brisel::app {

Result<std::string> makeToken() {
  std::array<unsigned char, 32> bits{};
  if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) {
    return fail(std::string(texts::kNoRandomness));
  }
  std::string hex;
  hex.reserve(bits.size() * 2);
  // Padding keeps two digits per byte, so 10 gives "0a" and the length stays fixed.
  for (auto b : bits) fmt::format_to(std::back_inserter(hex), "{:02x}", b);
  return hex;
}

// An empty expected token matches nothing, not even an empty offer.
bool tokenMatches(std::string_view expected, std::string_view offered) {
  // The length is no secret: every token has 64 digits.
  if (expected.size() != offered.size() || expected.empty()) return false;
  return CRYPTO_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

}  // namespace brisel::app
