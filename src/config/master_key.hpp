#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace brisel::config {

// A 256-bit key that protects the API keys of one user. Wiped when it goes out of scope.
class MasterKey {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<unsigned char, kSize>;

  MasterKey() = default;
  explicit MasterKey(const Bytes& bytes) : bytes_(bytes) {}
  MasterKey(const MasterKey&) = default;
  MasterKey& operator=(const MasterKey&) = default;
  ~MasterKey();

  static Result<MasterKey> generate();
  const Bytes& bytes() const { return bytes_; }
  bool operator==(const MasterKey& other) const;

 private:
  Bytes bytes_{};
};

// Where the master key lives.
enum class MasterKeyStore {
  automatic,      // the Secret Service when it answers, else the key file; decided once
  secretService,  // the desktop's Secret Service only
  keyFile,        // the key file in the configuration folder only
};

// Chooses the store and forgets the key held in memory (tests pick a store with it).
void useMasterKeyStore(MasterKeyStore store);
// The store that served the key in memory, once there is one.
std::optional<MasterKeyStore> masterKeyStoreInUse();

// The key that protects new values, created in the store on first use. `configDir` holds the
// key file. Blocks on the Secret Service: never call it on the network engine's threads.
Result<MasterKey> sealingKey(const std::filesystem::path& configDir);
// The keys that may open stored values: the key in use and, when the Secret Service holds it, a
// key file left from a session without the Secret Service. Creates nothing; fails when neither
// exists.
Result<std::vector<MasterKey>> openingKeys(const std::filesystem::path& configDir);

}  // namespace brisel::config
