#include "config/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/texts.hpp"

namespace brisel::config {

namespace {

// Closes the descriptor when the scope ends.
struct FdGuard {
  int fd;
  ~FdGuard() { ::close(fd); }
};

}  // namespace

Error systemError(std::string_view operation, std::string_view subject, int errnum) {
  return Error(std::string(operation) + " " + std::string(subject) + ": " + std::strerror(errnum));
}

Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path,
                                                 std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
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
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(systemError("sync", path.string(), errno));
  return {};
}

}  // namespace brisel::config
