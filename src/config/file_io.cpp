/*
 * Wraps the POSIX calls behind loading and saving, and turns a failed call into an error naming
 * the operation and the path. Replacing a file depends on order: the data is written and synced to
 * a temporary, the caller renames or links that into place, then syncFolder makes the new entry
 * durable. Syncing the data first keeps a crash from leaving the final name on incomplete content.
 */
#include "config/file_io.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/texts.hpp"

namespace brisel::config {

namespace {

namespace fs = std::filesystem;

// Closes the descriptor when the scope ends.
struct FdGuard {
  int fd;
  ~FdGuard() { ::close(fd); }
};

// The random ending mkostemp puts in place of its template's X's.
constexpr std::string_view kUniqueEnding = "XXXXXX";

}  // namespace

Error systemError(std::string_view operation, std::string_view subject, int errnum) {
  return Error(std::string(operation) + " " + std::string(subject) + ": " + std::strerror(errnum));
}

Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path,
                                                 std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as none. Other failures stay errors, so readOrCreateKeyFile
    // doesn't take a key it may not read for an absent one.
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(systemError("open", path.string(), errno));
  }
  FdGuard guard{fd};
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read", path.string(), errno));
    if (n == 0) break;
    // Counts the bytes really read, so the limit also holds for a file that grows meanwhile;
    // exactly `limit` bytes still pass.
    if (content.size() + static_cast<std::size_t>(n) > limit) {
      return fail("read " + path.string() + ": " + std::string(text::kFileTooLarge));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Status writeAndSync(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("write", path.string(), errno));
    // write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(systemError("sync", path.string(), errno));
  return {};
}

Status makeFolders(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // Creating first and checking afterwards leaves no gap in which another process making the
    // same folder would cause a failure.
    if (::mkdir(partial.c_str(), 0755) == 0) continue;
    int err = errno;
    std::error_code ec;
    if (fs::is_directory(partial, ec)) continue;
    // EEXIST here means something other than a folder has the name, hence ENOTDIR. `err` was saved
    // because is_directory may change errno.
    return fail(systemError("mkdir", partial.string(), err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

Status syncFolder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", dir.string(), errno));
  FdGuard guard{fd};
  if (::fsync(fd) != 0) return fail(systemError("sync", dir.string(), errno));
  return {};
}

bool isTemporaryOf(std::string_view name, std::string_view target) {
  std::string prefix = std::string(target) + std::string(text::kTempInfix);
  return name.size() == prefix.size() + kUniqueEnding.size() && name.starts_with(prefix);
}

Result<fs::path> writePrivateTemporary(const fs::path& file, std::string_view data) {
  std::string name = file.string() + std::string(text::kTempInfix) + std::string(kUniqueEnding);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return fail(systemError("create", name, errno));
  auto written = writeAndSync(fd, data, name);
  // The descriptor is closed whether or not the write worked, and a close error never hides an
  // earlier write error.
  if (::close(fd) != 0 && written) written = fail(systemError("close", name, errno));
  if (!written) {
    ::unlink(name.c_str());
    return fail(written.error());
  }
  return fs::path(name);
}

}  // namespace brisel::config
