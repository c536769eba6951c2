#include "config/instance_lock.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <string>
#include <thread>

#include "config/file_io.hpp"
#include "config/texts.hpp"

namespace brisel::config {

namespace {

namespace fs = std::filesystem;

// A holder writes its id right after taking the lock; a reader that comes in between waits for
// it this long at most before it reports no id.
constexpr int kIdReads = 50;
constexpr auto kIdReadPause = std::chrono::milliseconds(10);

pid_t parsePid(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return ec == std::errc() && end == text.data() + text.size() && pid > 0 ? pid : 0;
}

pid_t holderPid(const FileLock& file) {
  for (int i = 0; i < kIdReads; ++i) {
    if (i) std::this_thread::sleep_for(kIdReadPause);
    auto content = file.readContent();
    if (!content) return 0;
    if (pid_t pid = parsePid(*content)) return pid;
  }
  return 0;
}

// The temporaries of the files the store replaces.
void removeLeftoverTemporaries(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (isTemporaryOf(name, text::kConfigFile) || isTemporaryOf(name, text::kKeyFile)) {
      ::unlink(entry.path().c_str());
    }
  }
}

}  // namespace

Result<std::variant<InstanceLock, InstanceLock::Held>> InstanceLock::take(const fs::path& dir) {
  if (auto made = makeFolders(dir); !made) return fail(made.error());
  auto file = FileLock::open(dir / text::kLockFile);
  if (!file) return fail(file.error());
  auto taken = file->tryLock();
  if (!taken) return fail(taken.error());
  if (!*taken) return Held{holderPid(*file)};
  if (auto written = file->writeContent(std::to_string(::getpid()) + "\n"); !written) {
    return fail(written.error());
  }
  removeLeftoverTemporaries(dir);
  return InstanceLock(std::move(*file));
}

}  // namespace brisel::config
