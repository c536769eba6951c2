/*
 * Turns an API key into protected text and back, using libsodium's XChaCha20-Poly1305. Sealing
 * builds nonce, ciphertext and tag in one buffer and puts its base64 behind the version prefix;
 * opening takes two steps, unpackApiKey for the text form and openApiKey for the decryption with
 * one or more candidate keys. Sealing and opening run initCrypto first, whereas unpacking only
 * decodes.
 */
#include "config/sealed_key.hpp"

#include <sodium.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "config/texts.hpp"

namespace brisel::config {

namespace {

constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

// libsodium takes the key as a bare pointer without a length, so a size mismatch must stop the
// build.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == MasterKey::kSize);

// The version prefix is the associated data, so a value cannot be passed off as another version.
const unsigned char* prefixBytes() {
  return reinterpret_cast<const unsigned char*>(text::kSealPrefixV1.data());
}

std::string toBase64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kBase64), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kBase64);
  // The encoded length counts the terminating null: 41 bytes need 56 characters plus 1, and this
  // cuts the result back to 56.
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<std::vector<unsigned char>> fromBase64(std::string_view text) {
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success; comparing `end` with the end of the text is what refuses trailing garbage.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, kBase64) != 0 ||
      end != text.data() + text.size()) {
    return fail(std::string(text::kSealMalformed));
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

Status initCrypto() {
  // sodium_init returns 1 when the library is already set up, hence >= 0. The static makes
  // concurrent first callers wait for one initialisation.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return fail(std::string(text::kCryptoInitFailed));
  return {};
}

bool isSealedApiKey(std::string_view stored) {
  if (!stored.starts_with(text::kSealMark)) return false;
  auto rest = stored.substr(text::kSealMark.size());
  std::size_t digits = 0;
  while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  // "enc:v12:x" passes with two digits; "enc:v:x" has none and "enc:v1" lacks the colon, so both
  // count as plain keys.
  return digits > 0 && digits < rest.size() && rest[digits] == ':';
}

Result<std::string> sealApiKey(std::string_view plain, const MasterKey& key) {
  if (auto ready = initCrypto(); !ready) return fail(ready.error());
  std::vector<unsigned char> box(kNonceSize + plain.size() + kTagSize);
  // A nonce must not repeat under one key. Being random, it also makes two seals of the same text
  // differ.
  randombytes_buf(box.data(), kNonceSize);
  unsigned long long sealedLength = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      box.data() + kNonceSize, &sealedLength, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), prefixBytes(), text::kSealPrefixV1.size(), nullptr, box.data(),
      key.bytes().data());
  return std::string(text::kSealPrefixV1) + toBase64(box);
}

Result<SealedApiKey> unpackApiKey(std::string_view sealed) {
  if (!sealed.starts_with(text::kSealPrefixV1)) return fail(std::string(text::kSealVersionUnknown));
  auto box = fromBase64(sealed.substr(text::kSealPrefixV1.size()));
  if (!box) return fail(box.error());
  // openApiKey subtracts both sizes from the box size unchecked, and a shorter box would wrap
  // around. An empty plain text gives exactly 24 + 16 = 40 bytes and passes.
  if (box->size() < kNonceSize + kTagSize) return fail(std::string(text::kSealMalformed));
  return SealedApiKey{std::move(*box)};
}

Result<std::string> openApiKey(const SealedApiKey& sealed, std::span<const MasterKey> keys) {
  if (auto ready = initCrypto(); !ready) return fail(ready.error());
  const auto& box = sealed.box;
  std::string plain(box.size() - kNonceSize - kTagSize, '\0');
  for (const auto& key : keys) {
    unsigned long long length = 0;
    // A wrong key fails the tag check and the next one is tried; an empty list of keys ends in the
    // error below.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
            box.data() + kNonceSize, box.size() - kNonceSize, prefixBytes(),
            text::kSealPrefixV1.size(), box.data(), key.bytes().data()) == 0) {
      return plain;
    }
  }
  return fail(std::string(text::kSealBroken));
}

}  // namespace brisel::config
