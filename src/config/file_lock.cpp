/*
 * Ties an flock lock to the lifetime of one descriptor: moving the object hands the lock on, and
 * closing the descriptor gives it up. The lock doesn't block reads, so a process that fails to get
 * it can still read what the holder wrote.
 */
#include "config/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "config/file_io.hpp"

namespace brisel::config {

namespace {

// A lock file holds a process id; anything longer is not read.
constexpr std::size_t kContentLimit = 64;

}  // namespace

Result<FileLock> FileLock::open(const std::filesystem::path& file) {
  // No O_TRUNC: the file is opened before the lock is taken, and truncating would wipe the current
  // holder's id.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(systemError("open", file.string(), errno));
  return FileLock(fd, file);
}

// The source is left with -1, so its destructor doesn't close the descriptor and drop the lock.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    file_ = std::move(other.file_);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> FileLock::tryLock() {
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail(systemError("lock", file_.string(), errno));
  }
  return true;
}

Status FileLock::lock() {
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(systemError("lock", file_.string(), errno));
  }
  return {};
}

Status FileLock::writeContent(std::string_view text) {
  // A reader arriving between this and the write sees an empty file, which is why holderPid reads
  // repeatedly.
  if (::ftruncate(fd_, 0) != 0) return fail(systemError("truncate", file_.string(), errno));
  off_t offset = 0;
  while (!text.empty()) {
    ssize_t n = ::pwrite(fd_, text.data(), text.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("write", file_.string(), errno));
    text.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

Result<std::string> FileLock::readContent() const {
  std::string content(kContentLimit, '\0');
  ssize_t n;
  do {
    n = ::pread(fd_, content.data(), content.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(systemError("read", file_.string(), errno));
  // Cuts the unused zero bytes, which parsePid would reject: "4711\n" leaves 5 of the 64.
  content.resize(static_cast<std::size_t>(n));
  return content;
}

}  // namespace brisel::config
