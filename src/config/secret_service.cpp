/*
 * Keeps the master key as a base64 password in the desktop's Secret Service through libsecret's
 * synchronous calls. Lookup and store both run inside runWithDeadline, where a second thread
 * cancels a call that takes too long, and both turn a failure into an Error through takeError. Key
 * text is wiped or handed back to libsecret before either function returns.
 */
#include "config/secret_service.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "config/texts.hpp"

namespace brisel::config {

namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

// Built on the first call and kept for the life of the process, so the pointer stays valid. Zero
// initialisation leaves the attribute after the first without a name, which ends the list for
// libsecret.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = text::kSecretSchema;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {text::kSecretAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

// Runs `call` with a cancellable that a watchdog cancels when the call outlives kAnswerLimit.
// Returns whether the watchdog fired.
template <class Call>
bool runWithDeadline(Call&& call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // The thread captures this function's locals by reference, so it must be joined before any of
  // them goes away.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // With the predicate, a call that finishes before this wait begins is noticed at once, and a
    // spurious wakeup does not end the wait.
    if (!finished.wait_for(lock, kAnswerLimit, [&] { return done; })) {
      g_cancellable_cancel(cancellable);
    }
  });
  call(cancellable);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  // Read only after the join, when the watchdog can no longer cancel. A call that ends just as the
  // limit passes may therefore count as timed out although it has a result.
  bool timedOut = g_cancellable_is_cancelled(cancellable);
  g_object_unref(cancellable);
  return timedOut;
}

// Takes ownership of `error`, which may be null. After a timeout the fixed text replaces GLib's
// own message, which would speak only of a cancelled operation.
Error takeError(GError* error, bool timedOut) {
  Error e(timedOut ? std::string(text::kSecretServiceTimeout)
                   : std::string(error ? error->message : text::kSecretServiceNoAnswer));
  if (error) g_error_free(error);
  return e;
}

std::string encodeKey(const MasterKey& key) {
  std::string out(sodium_base64_ENCODED_LEN(MasterKey::kSize, kBase64), '\0');
  sodium_bin2base64(out.data(), out.size(), key.bytes().data(), MasterKey::kSize, kBase64);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<MasterKey> decodeKey(const char* text) {
  MasterKey::Bytes bytes;
  std::size_t length = 0;
  std::size_t textLength = std::strlen(text);
  const char* end = nullptr;
  // The buffer holds exactly 32 bytes, so a longer value fails in the decoder, a shorter one on
  // `length`, and one with trailing characters on `end`.
  if (sodium_base642bin(bytes.data(), bytes.size(), text, textLength, nullptr, &length, &end,
                        kBase64) != 0 ||
      length != MasterKey::kSize || end != text + textLength) {
    return std::nullopt;
  }
  MasterKey key(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

}  // namespace

Result<std::optional<MasterKey>> lookupSecretServiceKey() {
  GError* error = nullptr;
  gchar* secret = nullptr;
  bool timedOut = runWithDeadline([&](GCancellable* cancellable) {
    secret = secret_password_lookup_sync(schema(), cancellable, &error, text::kSecretAttribute,
                                         text::kSecretAttributeValue, nullptr);
  });
  if (error || timedOut) {
    // A secret can arrive together with a timeout; it is released here because the result is
    // dropped.
    if (secret) secret_password_free(secret);
    return fail(takeError(error, timedOut));
  }
  if (!secret) return std::optional<MasterKey>{};
  auto key = decodeKey(secret);
  secret_password_free(secret);
  // An unreadable value is an error, not "none": on "none", secretServiceKeyOrCreate would store a
  // new key in its place.
  if (!key) return fail(std::string(text::kSecretServiceValueInvalid));
  return key;
}

Status storeSecretServiceKey(const MasterKey& key) {
  std::string encoded = encodeKey(key);
  GError* error = nullptr;
  gboolean stored = FALSE;
  bool timedOut = runWithDeadline([&](GCancellable* cancellable) {
    stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, text::kSecretLabel,
                                        encoded.c_str(), cancellable, &error,
                                        text::kSecretAttribute, text::kSecretAttributeValue,
                                        nullptr);
  });
  // Wiped before the outcome is examined, so success and failure both leave no encoded copy in
  // this buffer.
  sodium_memzero(encoded.data(), encoded.size());
  if (!stored || error || timedOut) return fail(takeError(error, timedOut));
  return {};
}

}  // namespace brisel::config
