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
// A protected value's place: its provider's slot and the field that holds it.
using Place = std::pair<Slot, std::string>;
using KeptValues = std::map<Place, std::string>;

constexpr std::string_view kApiKeyField = "api_key";
constexpr std::string_view kHeadersField = "headers";

// The field name of a secret header's value among a provider's protected values.
std::string headerField(std::string_view name) {
  return std::string(kHeadersField) + '/' + std::string(name);
}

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

// Turns each protected value into the plain value; values that cannot be opened are cleared and
// returned for keeping.
KeptValues openKeys(std::vector<ProviderConfig>& providers, OpeningKeys& keys,
                    const fs::path& configDir) {
  KeptValues unopened;
  SlotCounter slots;
  for (auto& provider : providers) {
    Slot slot = slots.next(provider.id);
    auto open = [&](std::string field, std::string& value) {
      if (!isSealedApiKey(value)) return;
      auto plain = openOne(value, keys, configDir);
      if (plain) {
        value = std::move(*plain);
        return;
      }
      diag::warn(text::kKeyNotOpened,
                 {{text::kAttrProvider, provider.id}, {text::kAttrError, plain.error()}});
      unopened[{slot, std::move(field)}] = std::move(value);
      value.clear();
    };
    open(std::string(kApiKeyField), provider.api_key);
    provider.key_error = unopened.contains({slot, std::string(kApiKeyField)});
    for (auto& [name, value] : provider.headers) {
      if (isSecretHeader(name)) open(headerField(name), value);
    }
  }
  return unopened;
}

// The service's access key is kept like a provider's, in a place no provider reaches.
const Place kAccessKeyPlace{{"", SIZE_MAX}, "access_key"};

void openAccessKey(ServiceSettings& service, OpeningKeys& keys, const fs::path& configDir,
                   KeptValues& unopened) {
  if (!isSealedApiKey(service.access_key)) return;
  auto plain = openOne(service.access_key, keys, configDir);
  if (plain) {
    service.access_key = std::move(*plain);
    return;
  }
  diag::warn(text::kAccessKeyNotOpened, {{text::kAttrError, plain.error()}});
  unopened[kAccessKeyPlace] = std::move(service.access_key);
  service.access_key.clear();
}

// Writes the stored form of protected values: sealed when set, the value kept for its place when
// empty and one is kept. The master key is obtained once, on the first need.
class Protector {
 public:
  explicit Protector(const fs::path& configFile)
      : configFile_(configFile), before_(kept().get(configFile)) {}

  Status protect(Place place, const std::string& plain, bj::value& stored) {
    if (plain.empty()) {
      if (auto found = before_.find(place); found != before_.end()) {
        stored = found->second;
        after_.insert(*found);
      }
      return {};
    }
    if (!key_) {
      auto obtained = sealingKey(configFile_.parent_path());
      if (!obtained) return fail(obtained.error());
      key_ = *obtained;
    }
    auto sealed = sealApiKey(plain, *key_);
    if (!sealed) return fail(sealed.error());
    stored = *sealed;
    return {};
  }

  bool keeps(const Place& place) const { return before_.contains(place); }

  // The values kept from now on.
  KeptValues keptFromNow() && { return std::move(after_); }

 private:
  const fs::path& configFile_;
  const KeptValues before_;
  KeptValues after_;
  std::optional<MasterKey> key_;
};

// Protects the key and the secret header values of each provider in `stored`, its JSON form.
Status protectKeys(const std::vector<ProviderConfig>& providers, bj::array& stored,
                   Protector& protector) {
  SlotCounter slots;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const auto& provider = providers[i];
    Slot slot = slots.next(provider.id);
    auto& record = stored[i].as_object();
    auto done = protector.protect({slot, std::string(kApiKeyField)}, provider.api_key,
                                  record[kApiKeyField]);
    for (const auto& [name, value] : provider.headers) {
      if (!done) break;
      if (!isSecretHeader(name)) continue;
      done = protector.protect({slot, headerField(name)}, value,
                               record[kHeadersField].as_object()[name]);
    }
    if (!done) return done;
  }
  return {};
}

// A kept access key makes the settings worth writing even when all of them are the defaults.
Status protectAccessKey(const ServiceSettings& service, bj::object& json, Protector& protector) {
  if (!json.contains("service")) {
    if (!protector.keeps(kAccessKeyPlace)) return {};
    json["service"] = toJson(service);
  }
  return protector.protect(kAccessKeyPlace, service.access_key,
                           json["service"].as_object()["access_key"]);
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
  Protector protector(configFile);
  if (config.providers) {
    auto protectedKeys = protectKeys(*config.providers, json["providers"].as_array(), protector);
    if (!protectedKeys) return fail(protectedKeys.error());
  }
  if (auto protectedKey = protectAccessKey(config.service, json, protector); !protectedKey) {
    return fail(protectedKey.error());
  }
  kept().set(configFile, std::move(protector).keptFromNow());
  return jsonEncodeIndented(json);
}

}  // namespace brisel::config
