#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "config/app_config.hpp"
#include "config/file_io.hpp"
#include "config/texts.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::config {

namespace {

namespace fs = std::filesystem;

std::string environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

// mkdir -p with 0755 for every folder it creates.
Status makeFolders(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) == 0) continue;
    int err = errno;
    std::error_code ec;
    if (fs::is_directory(partial, ec)) continue;
    return fail(systemError("mkdir", partial.string(), err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

}  // namespace

fs::path getConfigDir() {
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
