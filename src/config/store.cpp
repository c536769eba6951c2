/*
 * Loads the configuration from its file and saves it back. Load reports no failure to its caller:
 * a missing, unreadable or undecodable file is logged and yields the defaults. Save encodes first,
 * writes a private temporary and then renames it over the real file, so a reader finds either the
 * old content or the new, and each failing step returns an error with its own context.
 */
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "config/app_config.hpp"
#include "config/file_form.hpp"
#include "config/file_io.hpp"
#include "config/texts.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::config {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDefaultPort = 8080;
// Far beyond any real configuration; keeps a runaway file from exhausting memory.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

std::size_t providerCount(const AppConfig& config) {
  return config.providers ? config.providers->size() : 0;
}

// Puts the written temporary in place of `path` and flushes the folder's entry.
Status putInPlace(const fs::path& temp, const fs::path& path) {
  // rename replaces an existing file in one step, but only within one file system, so the
  // temporary has to be on the same one as `path`.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // errno is read before unlink, which could overwrite it.
    Error renameError = systemError("rename", temp.string() + " " + path.string(), errno);
    ::unlink(temp.c_str());
    return fail(renameError);
  }
  // A failure here comes after the rename: Save then reports an error although the new file is
  // already in place.
  return syncFolder(path.parent_path());
}

}  // namespace

AppConfig Load() {
  fs::path path = getConfigPath();
  diag::info(text::kLoading, {{text::kAttrPath, path.string()}});

  auto content = readWholeFile(path, kMaxFileSize);
  if (!content) {
    diag::error(text::kReadFailed, {{text::kAttrError, content.error()}});
    return DefaultConfig();
  }
  // The read succeeded but there is no file, which is normal on a first start and so logged as
  // information, not as an error.
  if (!*content) {
    diag::info(text::kFileMissing);
    return DefaultConfig();
  }
  auto config = decodeConfigFile(**content, path);
  if (!config) {
    diag::error(text::kParseFailed, {{text::kAttrError, config.error()}});
    return DefaultConfig();
  }
  // Zero counts as "not set" and becomes 8080; the file itself is not rewritten.
  if (config->server_port == 0) config->server_port = kDefaultPort;

  diag::info(text::kLoaded,
             {{text::kAttrProviders, providerCount(*config)}, {text::kAttrPort, config->server_port}});
  return std::move(*config);
}

Status Save(const AppConfig& config) {
  fs::path path = getConfigPath();
  diag::info(text::kSaving, {{text::kAttrPath, path.string()}, {text::kAttrProviders, providerCount(config)}});

  auto encoded = encodeConfigFile(config, path);
  if (!encoded) {
    diag::error(text::kEncodeFailed, {{text::kAttrError, encoded.error()}});
    return fail(Error::wrap(text::kErrEncode, encoded.error()));
  }

  auto temp = writePrivateTemporary(path, *encoded);
  if (!temp) {
    diag::error(text::kTempWriteFailed, {{text::kAttrError, temp.error()}});
    return fail(Error::wrap(text::kErrWrite, temp.error()));
  }
  // Covers the rename and the folder flush alike, so the logged cause tells which of them failed.
  if (auto placed = putInPlace(*temp, path); !placed) {
    diag::error(text::kRenameFailed, {{text::kAttrError, placed.error()}});
    return fail(Error::wrap(text::kErrSave, placed.error()));
  }

  diag::info(text::kSaved);
  return {};
}

}  // namespace brisel::config
