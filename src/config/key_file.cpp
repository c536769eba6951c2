#include "config/key_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "config/file_io.hpp"
#include "config/texts.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::config {

namespace {

namespace fs = std::filesystem;

// A key file longer than this is certainly not a key; it is not read further.
constexpr std::size_t kReadLimit = 4096;

enum class Content { absent, key, notAKey };

struct Found {
  Content content = Content::absent;
  MasterKey key;
};

Result<Found> inspect(const fs::path& file) {
  auto data = readWholeFile(file, kReadLimit);
  if (!data) {
    // An oversized regular file is simply not a key; other failures are real.
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) > kReadLimit) {
      return Found{Content::notAKey, {}};
    }
    return fail(data.error());
  }
  if (!*data) return Found{};
  if ((*data)->size() != MasterKey::kSize) return Found{Content::notAKey, {}};
  MasterKey::Bytes bytes;
  std::copy((*data)->begin(), (*data)->end(), bytes.begin());
  return Found{Content::key, MasterKey(bytes)};
}

// Puts the temporary file in place: link() never overwrites, so a key another process made
// first stays; rename() is for replacing a file that holds no key.
Result<MasterKey> install(const fs::path& temp, const fs::path& file, const MasterKey& key,
                          bool replace) {
  int rc = replace ? ::rename(temp.c_str(), file.c_str()) : ::link(temp.c_str(), file.c_str());
  int err = errno;
  ::unlink(temp.c_str());
  if (rc == 0) {
    if (auto synced = syncFolder(file.parent_path()); !synced) return fail(synced.error());
    return key;
  }
  if (!replace && err == EEXIST) {
    auto found = inspect(file);
    if (!found) return fail(found.error());
    if (found->content == Content::key) return found->key;
    return fail(std::string(text::kKeyFileInvalid));
  }
  return fail(systemError(replace ? "rename" : "link", file.string(), err));
}

}  // namespace

Result<std::optional<MasterKey>> readKeyFile(const fs::path& file) {
  auto found = inspect(file);
  if (!found) return fail(found.error());
  if (found->content != Content::key) return std::optional<MasterKey>{};
  return std::optional<MasterKey>(found->key);
}

Result<MasterKey> readOrCreateKeyFile(const fs::path& file) {
  auto found = inspect(file);
  if (!found) return fail(found.error());
  if (found->content == Content::key) return found->key;

  bool replace = found->content == Content::notAKey;
  auto fresh = MasterKey::generate();
  if (!fresh) return fail(fresh.error());
  std::string_view bytes(reinterpret_cast<const char*>(fresh->bytes().data()), MasterKey::kSize);
  auto temp = writePrivateTemporary(file, bytes);
  if (!temp) return fail(temp.error());
  auto installed = install(*temp, file, *fresh, replace);
  if (installed && replace) diag::warn(text::kKeyFileReplaced, {{text::kAttrPath, file.string()}});
  return installed;
}

}  // namespace brisel::config
