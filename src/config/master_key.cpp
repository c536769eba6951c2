#include "config/master_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "config/file_lock.hpp"
#include "config/key_file.hpp"
#include "config/sealed_key.hpp"
#include "config/secret_service.hpp"
#include "config/texts.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::config {

namespace {

namespace fs = std::filesystem;

// The process-wide choice of store and the key in memory after its first use.
struct Keys {
  std::mutex mutex;
  MasterKeyStore choice = MasterKeyStore::automatic;
  bool secretServiceFailed = false;  // an automatic choice that fell back to the key file
  std::optional<MasterKey> key;
  std::optional<MasterKeyStore> keyStore;
};

Keys& state() {
  static Keys instance;
  return instance;
}

bool triesSecretService(const Keys& k) {
  return k.choice == MasterKeyStore::secretService ||
         (k.choice == MasterKeyStore::automatic && !k.secretServiceFailed);
}

void remember(Keys& k, const MasterKey& key, MasterKeyStore store) {
  k.key = key;
  k.keyStore = store;
}

// An automatic choice gives the Secret Service one chance per process; a forced one reports.
Status secretServiceFailed(Keys& k, const Error& error) {
  if (k.choice == MasterKeyStore::secretService) return fail(error);
  k.secretServiceFailed = true;
  diag::warn(text::kSecretServiceUnavailable, {{text::kAttrError, error}});
  return {};
}

// The user's processes share one Secret Service, which has no "store unless present": two that
// both find no key and both store one leave only the second, and what the first sealed is lost.
// Rereading after the store cannot detect it either (the other's store may land after the
// reread). So lookup-and-create is one step among them, under a lock file in the user's private
// runtime folder; without that folder ($XDG_RUNTIME_DIR unset) there is no guard.
Result<std::optional<FileLock>> lockKeyCreation() {
  const char* runtime = std::getenv(std::string(text::kRuntimeDirVariable).c_str());
  if (!runtime || !*runtime) return std::optional<FileLock>{};
  auto file = FileLock::open(fs::path(runtime) / text::kKeyCreationLockFile);
  if (!file) return fail(file.error());
  if (auto locked = file->lock(); !locked) return fail(locked.error());
  return std::optional<FileLock>(std::move(*file));
}

// The Secret Service's key, created there when it holds none; another process's key, when it
// created one first, is the one returned.
Result<MasterKey> secretServiceKeyOrCreate() {
  auto found = lookupSecretServiceKey();
  if (!found) return fail(found.error());
  if (*found) return **found;
  auto guard = lockKeyCreation();
  if (!guard) return fail(guard.error());
  found = lookupSecretServiceKey();
  if (!found) return fail(found.error());
  if (*found) return **found;
  auto fresh = MasterKey::generate();
  if (!fresh) return fail(fresh.error());
  if (auto stored = storeSecretServiceKey(*fresh); !stored) return fail(stored.error());
  return *fresh;
}

// Remembers the Secret Service's key when it holds one; creates nothing.
Status lookUpSecretService(Keys& k) {
  auto found = lookupSecretServiceKey();
  if (!found) return secretServiceFailed(k, found.error());
  if (*found) remember(k, **found, MasterKeyStore::secretService);
  return {};
}

// The key file can open values unless it already is the source of the key in memory or the
// Secret Service is the only store allowed.
bool keyFileMayAdd(const Keys& k) {
  return k.choice != MasterKeyStore::secretService && k.keyStore != MasterKeyStore::keyFile;
}

// Adds the key file's key to `found` (once); it becomes the key in use when the Secret Service is
// out of the game.
Status addKeyFileKey(Keys& k, const fs::path& file, std::vector<MasterKey>& found) {
  auto fileKey = readKeyFile(file);
  if (!fileKey) return fail(fileKey.error());
  if (!*fileKey) return {};
  if (!triesSecretService(k)) remember(k, **fileKey, MasterKeyStore::keyFile);
  if (std::ranges::find(found, **fileKey) == found.end()) found.push_back(**fileKey);
  return {};
}

fs::path keyFilePath(const fs::path& configDir) { return configDir / text::kKeyFile; }

}  // namespace

MasterKey::~MasterKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

Result<MasterKey> MasterKey::generate() {
  if (auto ready = initCrypto(); !ready) return fail(ready.error());
  Bytes bytes;
  crypto_aead_xchacha20poly1305_ietf_keygen(bytes.data());
  MasterKey key(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

bool MasterKey::operator==(const MasterKey& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

void useMasterKeyStore(MasterKeyStore store) {
  auto& k = state();
  std::lock_guard lock(k.mutex);
  k.choice = store;
  k.secretServiceFailed = false;
  k.key.reset();
  k.keyStore.reset();
}

std::optional<MasterKeyStore> masterKeyStoreInUse() {
  auto& k = state();
  std::lock_guard lock(k.mutex);
  return k.keyStore;
}

Result<MasterKey> sealingKey(const fs::path& configDir) {
  auto& k = state();
  std::lock_guard lock(k.mutex);
  if (k.key) return *k.key;
  if (triesSecretService(k)) {
    auto key = secretServiceKeyOrCreate();
    if (key) {
      remember(k, *key, MasterKeyStore::secretService);
      return *key;
    }
    if (auto fallback = secretServiceFailed(k, key.error()); !fallback) return fail(fallback.error());
  }
  auto key = readOrCreateKeyFile(keyFilePath(configDir));
  if (!key) return fail(key.error());
  remember(k, *key, MasterKeyStore::keyFile);
  return *key;
}

Result<std::vector<MasterKey>> openingKeys(const fs::path& configDir) {
  auto& k = state();
  std::lock_guard lock(k.mutex);
  if (!k.key && triesSecretService(k)) {
    if (auto looked = lookUpSecretService(k); !looked) return fail(looked.error());
  }
  std::vector<MasterKey> result;
  if (k.key) result.push_back(*k.key);
  if (keyFileMayAdd(k)) {
    auto added = addKeyFileKey(k, keyFilePath(configDir), result);
    if (!added && result.empty()) return fail(added.error());
  }
  if (result.empty()) return fail(std::string(text::kNoMasterKey));
  return result;
}

}  // namespace brisel::config
