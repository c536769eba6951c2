#include "config/file_form.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "config/config_json.hpp"
#include "config/master_key.hpp"
#include "config/sealed_key.hpp"
#include "config/texts.hpp"
#include "core/json.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::config {

namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// A provider's place in the list: its id and how many providers with the same id come before it
// (ids are not checked for uniqueness).
using Slot = std::pair<std::string, std::size_t>;
using KeptValues = std::map<Slot, std::string>;

class SlotCounter {
 public:
  Slot next(const std::string& id) { return {id, seen_[id]++}; }

 private:
  std::map<std::string, std::size_t> seen_;
};

// Protected values that could not be opened, by configuration file.
class KeptStore {
 public:
  KeptValues get(const fs::path& file) {
    std::lock_guard lock(mutex_);
    auto found = byFile_.find(file);
    return found != byFile_.end() ? found->second : KeptValues{};
  }
  void set(const fs::path& file, KeptValues values) {
    std::lock_guard lock(mutex_);
    byFile_[file] = std::move(values);
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, KeptValues> byFile_;
};

KeptStore& kept() {
  static KeptStore store;
  return store;
}

using OpeningKeys = std::optional<Result<std::vector<MasterKey>>>;

// Opens one protected value; the keys are looked up on the first value that needs them.
Result<std::string> openOne(std::string_view stored, OpeningKeys& keys, const fs::path& configDir) {
  auto sealed = unpackApiKey(stored);
  if (!sealed) return fail(sealed.error());
  if (!keys) keys = openingKeys(configDir);
  if (!*keys) return fail(keys->error());
  return openApiKey(*sealed, **keys);
}

// Turns each protected key into the plain key; values that cannot be opened are cleared and
// returned for keeping.
KeptValues openKeys(std::vector<ProviderConfig>& providers, OpeningKeys& keys,
                    const fs::path& configDir) {
  KeptValues unopened;
  SlotCounter slots;
  for (auto& provider : providers) {
    Slot slot = slots.next(provider.id);
    if (!isSealedApiKey(provider.api_key)) continue;
    auto plain = openOne(provider.api_key, keys, configDir);
    if (plain) {
      provider.api_key = std::move(*plain);
      continue;
    }
    diag::warn(text::kKeyNotOpened,
               {{text::kAttrProvider, provider.id}, {text::kAttrError, plain.error()}});
    unopened[slot] = std::move(provider.api_key);
    provider.api_key.clear();
    provider.key_error = true;
  }
  return unopened;
}

// The service's access key is kept like a provider's, in a slot no provider reaches.
const Slot kAccessKeySlot{"", SIZE_MAX};

void openAccessKey(ServiceSettings& service, OpeningKeys& keys, const fs::path& configDir,
                   KeptValues& unopened) {
  if (!isSealedApiKey(service.access_key)) return;
  auto plain = openOne(service.access_key, keys, configDir);
  if (plain) {
    service.access_key = std::move(*plain);
    return;
  }
  diag::warn(text::kAccessKeyNotOpened, {{text::kAttrError, plain.error()}});
  unopened[kAccessKeySlot] = std::move(service.access_key);
  service.access_key.clear();
}

// Seals values with the master key, obtained once, on the first need.
class Sealer {
 public:
  explicit Sealer(const fs::path& configFile) : configDir_(configFile.parent_path()) {}

  Result<std::string> seal(std::string_view plain) {
    if (!key_) {
      auto obtained = sealingKey(configDir_);
      if (!obtained) return fail(obtained.error());
      key_ = *obtained;
    }
    return sealApiKey(plain, *key_);
  }

 private:
  fs::path configDir_;
  std::optional<MasterKey> key_;
};

// The stored form of one key: sealed when set, the value kept for its slot when empty and one is
// kept. Records in `after` the values kept from now on.
Status protectOne(std::string_view plain, const Slot& slot, bj::value& stored,
                  const KeptValues& before, KeptValues& after, Sealer& sealer) {
  if (plain.empty()) {
    if (auto found = before.find(slot); found != before.end()) {
      stored = found->second;
      after.insert(*found);
    }
    return {};
  }
  auto sealed = sealer.seal(plain);
  if (!sealed) return fail(sealed.error());
  stored = *sealed;
  return {};
}

Status protectKeys(const std::vector<ProviderConfig>& providers, bj::array& stored,
                   const KeptValues& before, KeptValues& after, Sealer& sealer) {
  SlotCounter slots;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const auto& provider = providers[i];
    Slot slot = slots.next(provider.id);
    auto protectedKey = protectOne(provider.api_key, slot, stored[i].as_object()["api_key"],
                                   before, after, sealer);
    if (!protectedKey) return protectedKey;
  }
  return {};
}

// A kept access key makes the settings worth writing even when all of them are the defaults.
Status protectAccessKey(const ServiceSettings& service, bj::object& json,
                        const KeptValues& before, KeptValues& after, Sealer& sealer) {
  if (!json.contains("service")) {
    if (!before.contains(kAccessKeySlot)) return {};
    json["service"] = toJson(service);
  }
  return protectOne(service.access_key, kAccessKeySlot, json["service"].as_object()["access_key"],
                    before, after, sealer);
}

}  // namespace

Result<AppConfig> decodeConfigFile(std::string_view text, const fs::path& configFile) {
  kept().set(configFile, {});
  auto value = jsonParse(text);
  if (!value) return fail(value.error());
  AppConfig config;
  if (auto bound = bindAppConfig(*value, config); !bound) return fail(bound.error());
  KeptValues unopened;
  OpeningKeys keys;
  if (config.providers) unopened = openKeys(*config.providers, keys, configFile.parent_path());
  openAccessKey(config.service, keys, configFile.parent_path(), unopened);
  kept().set(configFile, std::move(unopened));
  return config;
}

Result<std::string> encodeConfigFile(const AppConfig& config, const fs::path& configFile) {
  bj::object json = toJson(config);
  const KeptValues before = kept().get(configFile);
  KeptValues keptFromNow;
  Sealer sealer(configFile);
  if (config.providers) {
    auto protectedKeys =
        protectKeys(*config.providers, json["providers"].as_array(), before, keptFromNow, sealer);
    if (!protectedKeys) return fail(protectedKeys.error());
  }
  if (auto protectedKey = protectAccessKey(config.service, json, before, keptFromNow, sealer);
      !protectedKey) {
    return fail(protectedKey.error());
  }
  kept().set(configFile, std::move(keptFromNow));
  return jsonEncodeIndented(json);
}

}  // namespace brisel::config
