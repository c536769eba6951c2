/*
 * Settles where the configuration lives: a folder chosen at start wins, otherwise the environment
 * is read anew on each call. The choice sits in one function-local static with no lock, so it has
 * to be set before other threads ask for a path.
 */
#include <cstdlib>

#include "config/app_config.hpp"
#include "config/file_io.hpp"
#include "config/texts.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::config {

namespace {

namespace fs = std::filesystem;

// The folder --config-dir chose; empty for the rule.
fs::path& chosenDir() {
  static fs::path dir;
  return dir;
}

std::string environment(std::string_view name) {
  // getenv returns null for an unset variable; turning that into "" makes unset and empty count
  // the same below.
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

}  // namespace

void useConfigDir(const fs::path& dir) {
  std::error_code ec;
  // An absolute path still names the same folder if the working folder changes later.
  fs::path absolute = fs::absolute(dir, ec);
  chosenDir() = ec ? dir : absolute;
}

fs::path getConfigDir() {
  if (!chosenDir().empty()) return chosenDir();
  std::string home = environment(text::kHomeVariable);
  if (home.empty()) {
    diag::error(text::kHomeUnknown, {{text::kAttrError, text::kHomeNotSet}});
    return fs::path(text::kNoHomeFolder);
  }
  std::string appData = environment(text::kAppDataVariable);
  if (!appData.empty()) return fs::path(appData) / text::kAppFolder;
  return fs::path(home) / text::kRoamingFolder1 / text::kRoamingFolder2 / text::kAppFolder;
}

fs::path getConfigPath() {
  fs::path dir = getConfigDir();
  if (auto made = makeFolders(dir); !made) {
    diag::error(text::kMkdirFailed, {{text::kAttrDir, dir.string()}, {text::kAttrError, made.error()}});
    return fs::path(text::kConfigFile);
  }
  return dir / text::kConfigFile;
}

}  // namespace brisel::config
