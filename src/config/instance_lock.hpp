#pragma once

#include <sys/types.h>

#include <filesystem>
#include <variant>

#include "config/file_lock.hpp"
#include "core/error.hpp"

namespace brisel::config {

// One process per configuration folder: the holder keeps an exclusive lock on brisel.lock in the
// folder and writes its process id into it. Held while the object lives; released by the kernel
// when the process ends, however it ends.
class InstanceLock {
 public:
  // The folder is another process's.
  struct Held {
    pid_t pid = 0;  // as the holder wrote it; 0 when it wrote none
  };

  // Creates the folder when missing and takes its lock, then removes the temporaries a save
  // killed midway left there (nobody else can be saving now). Held when another process has the
  // folder; fails when the folder or the lock file cannot be made.
  static Result<std::variant<InstanceLock, Held>> take(const std::filesystem::path& dir);

 private:
  explicit InstanceLock(FileLock file) : file_(std::move(file)) {}

  FileLock file_;
};

}  // namespace brisel::config
