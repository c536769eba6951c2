/*
 * Gives the configuration tests a throwaway folder and small tools to look into it. The fixture
 * makes the folder, points APPDATA at it and selects the key file as master key store, so that
 * saving and loading work inside that folder; teardown undoes this before the folder goes. The
 * scoped helpers change process-wide state (environment, file size limit, signal handler) and put
 * it back when destroyed. The remaining functions build input records and read back what is on
 * disk.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/master_key.hpp"
#include "support/log_capture.hpp"

namespace brisel::config::testing {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Keeps the pointer, not the text, so the name must outlive the object; a string literal does.
  const char* name_;
  // Empty when the variable was not set, so the destructor unsets it again instead of leaving an
  // empty value.
  std::optional<std::string> old_;
};

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, sorted.
inline std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// Limits the size of every file the process writes while alive: a write beyond it fails with
// EFBIG (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Ignored before the limit drops, since the default action of SIGXFSZ ends the process. The
    // destructor goes the other way round: limit first, then handler.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Lowers the soft limit alone. The hard limit stays, so an unprivileged process can still
    // raise the soft one back.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

inline unsigned mode(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type bits: 0100600 becomes 0600. A failed stat leaves the zeroed struct, which
  // gives 0.
  return st.st_mode & 07777;
}

// A private APPDATA per test, the diagnostic lines it wrote (`log`), and the key file as the key
// store (tests that need the Secret Service choose it themselves).
class ConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    std::string pattern = (fs::temp_directory_path() / "brisel-config-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and
    // holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    appData.emplace("APPDATA", root.string());
    useMasterKeyStore(MasterKeyStore::keyFile);
  }
  void TearDown() override {
    useMasterKeyStore(MasterKeyStore::automatic);
    appData.reset();
    fs::remove_all(root);
  }

 public:
  fs::path dir() const { return root / "brisel"; }
  fs::path configFile() const { return dir() / "config.json"; }
  void writeConfig(std::string_view text) {
    fs::create_directories(dir());
    writeFile(configFile(), text);
  }
  std::string fileText() const { return readFile(configFile()); }

  fs::path root;
  // Optional because the value, the new folder's path, is not known until SetUp runs.
  std::optional<ScopedEnv> appData;
  brisel::testing::LogCapture log;
};

inline ProviderConfig provider(std::string id, std::string apiKey = "", bool enabled = true,
                               bool isDefault = false) {
  ProviderConfig p;
  p.id = std::move(id);
  // Reads p.id because id has been moved from by now.
  p.name = "Provider " + p.id;
  p.type = "openai";
  p.api_key = std::move(apiKey);
  p.model = "gpt-4o";
  p.enabled = enabled;
  p.is_default = isDefault;
  p.thinking_mode = "disabled";
  return p;
}

inline AppConfig withProviders(std::vector<ProviderConfig> providers, std::int64_t port = 8080) {
  AppConfig config;
  config.providers = std::move(providers);
  config.server_port = port;
  return config;
}

}  // namespace brisel::config::testing
