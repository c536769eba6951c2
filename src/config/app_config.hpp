#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/service_settings.hpp"
#include "core/error.hpp"

namespace brisel::config {

// Provider kind: "ark", "openai", "qwen", "kimi", "zhipu", "ollama"; other values are kept as is.
using ProviderType = std::string;

// Extra HTTP headers of a provider, name and value, in the order given.
using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// Whether a header's value is a secret, kept protected on disk like `api_key` and hidden in texts
// passed on: its name holds "key", "token", "secret" or "authorization" in any letter case.
bool isSecretHeader(std::string_view name);

// The retries a provider may ask for.
inline constexpr int kMaxRetries = 3;

// One configured model provider. JSON keys follow the field names, in this order; `headers` and
// `retries` are written only when not empty or zero, so a file without them stays as it was.
struct ProviderConfig {
  std::string id;
  std::string name;
  ProviderType type;
  std::string api_key;  // always the plain key in memory
  std::string base_url;
  std::string model;
  std::string ocr_model;
  bool enabled = false;
  bool is_default = false;  // JSON key "default"
  std::string thinking_mode;
  ExtraHeaders headers;  // sent on every request, replacing ours of the same name
  int retries = 0;       // of a request that got no reply or a busy answer; 0 to kMaxRetries

  // Not part of the file: the stored key could not be opened here (another machine's file, a
  // reset keyring), so `api_key` is empty until the user enters it again.
  bool key_error = false;
};

// The whole configuration file.
struct AppConfig {
  // Absent (null in the file and never replaced since) is written back as null.
  std::optional<std::vector<ProviderConfig>> providers;
  std::int64_t server_port = 8080;
  ServiceSettings service;

  // The first provider that is both default and enabled, else the first enabled one.
  const ProviderConfig* GetDefaultProvider() const;
  // The providers that take a call `chosen` (one of the list) could not answer, in turn: the
  // enabled ones after it in list order, then those before it.
  std::vector<const ProviderConfig*> GetFallbackProviders(const ProviderConfig& chosen) const;
  const ProviderConfig* GetProviderByID(const std::string& id) const;
};

// The configuration used when the file is missing or not valid: an empty list, port 8080.
AppConfig DefaultConfig();

// The folder given by --config-dir when there was one (see useConfigDir); else ".brisel" when the
// home folder is unknown, else $APPDATA/brisel, else <home>/AppData/Roaming/brisel. Only names
// the folder.
std::filesystem::path getConfigDir();
// Makes `dir` (made absolute) the configuration folder of this process. Called once at start,
// before anything reads the configuration or starts a thread.
void useConfigDir(const std::filesystem::path& dir);
// Creates the folder (0755, with parents) and returns config.json inside it; the bare
// "config.json" when the folder cannot be created.
std::filesystem::path getConfigPath();

// Load and Save block on the file system and, for API keys, on the desktop's Secret Service: call
// them from the controller's worker threads, never from the network engine.

// Reads config.json, opening protected API keys. Never fails: anything unreadable or not valid
// yields DefaultConfig(), and the file is never modified.
AppConfig Load();
// Replaces config.json atomically (a private temporary written, flushed and renamed over it, then
// the folder flushed), with every API key in its protected form. The file is readable by its
// owner only (0600).
Status Save(const AppConfig& config);

}  // namespace brisel::config
