#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace brisel::config {

// An advisory whole-file lock (flock) on a lock file readable only by its owner (0600). The
// lock belongs to the open file, not to a thread: the kernel releases it when the object closes
// the file or the process ends, however it ends. Not inherited across exec.
class FileLock {
 public:
  // Opens (creating when missing) the lock file; takes no lock yet.
  static Result<FileLock> open(const std::filesystem::path& file);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Takes the lock unless another open file holds it; false when it does.
  Result<bool> tryLock();
  // Takes the lock, waiting while another open file holds it.
  Status lock();

  // Replaces the file's content (the holder writes who it is).
  Status writeContent(std::string_view text);
  // The file's content, at most a small size.
  Result<std::string> readContent() const;

 private:
  FileLock(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}

  int fd_ = -1;
  std::filesystem::path file_;
};

}  // namespace brisel::config
