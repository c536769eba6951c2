#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/master_key.hpp"
#include "core/error.hpp"

namespace brisel::config {

// The protected form of an API key: "enc:v1:" + base64(nonce || XChaCha20-Poly1305 ciphertext).
// A value that carries the mark "enc:v<digits>:" is protected; anything else is a plain key.
bool isSealedApiKey(std::string_view stored);
Result<std::string> sealApiKey(std::string_view plain, const MasterKey& key);

// A protected value of a version this program opens, unpacked: nonce || ciphertext.
struct SealedApiKey {
  std::vector<unsigned char> box;
};
// Checks the version and the form of a protected value.
Result<SealedApiKey> unpackApiKey(std::string_view sealed);
// Tries each key in turn; fails without telling anything of the key.
Result<std::string> openApiKey(const SealedApiKey& sealed, std::span<const MasterKey> keys);

// Prepares libsodium once per process.
Status initCrypto();

}  // namespace brisel::config
