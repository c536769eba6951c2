#include "config/file_form.hpp"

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
KeptValues openKeys(std::vector<ProviderConfig>& providers, const fs::path& configDir) {
  KeptValues unopened;
  SlotCounter slots;
  OpeningKeys keys;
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

// The stored form of each provider's key: sealed when set, a kept value when empty and one is
// kept for its slot. Returns the values kept from now on.
Result<KeptValues> protectKeys(const std::vector<ProviderConfig>& providers, bj::array& stored,
                               const fs::path& configFile) {
  KeptValues before = kept().get(configFile);
  KeptValues after;
  SlotCounter slots;
  std::optional<MasterKey> key;  // obtained once, on the first need
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const auto& provider = providers[i];
    Slot slot = slots.next(provider.id);
    auto& apiKey = stored[i].as_object()["api_key"];
    if (provider.api_key.empty()) {
      if (auto found = before.find(slot); found != before.end()) {
        apiKey = found->second;
        after.insert(*found);
      }
      continue;
    }
    if (!key) {
      auto obtained = sealingKey(configFile.parent_path());
      if (!obtained) return fail(obtained.error());
      key = *obtained;
    }
    auto sealed = sealApiKey(provider.api_key, *key);
    if (!sealed) return fail(sealed.error());
    apiKey = *sealed;
  }
  return after;
}

}  // namespace

Result<AppConfig> decodeConfigFile(std::string_view text, const fs::path& configFile) {
  kept().set(configFile, {});
  auto value = jsonParse(text);
  if (!value) return fail(value.error());
  AppConfig config;
  if (auto bound = bindAppConfig(*value, config); !bound) return fail(bound.error());
  if (config.providers) kept().set(configFile, openKeys(*config.providers, configFile.parent_path()));
  return config;
}

Result<std::string> encodeConfigFile(const AppConfig& config, const fs::path& configFile) {
  bj::object json = toJson(config);
  KeptValues keptFromNow;
  if (config.providers) {
    auto protectedKeys = protectKeys(*config.providers, json["providers"].as_array(), configFile);
    if (!protectedKeys) return fail(protectedKeys.error());
    keptFromNow = std::move(*protectedKeys);
  }
  kept().set(configFile, std::move(keptFromNow));
  return jsonEncodeIndented(json);
}

}  // namespace brisel::config
