#pragma once

// The real program (BRISEL_PROGRAM, set by the build) as its users start it: with arguments, a
// private configuration folder and no display; its standard output and error are collected as
// they come, so a test can wait for a line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace brisel::app::testing {

class ProgramRun {
 public:
  // Bounds a wait that only a hang would exceed.
  static constexpr int kHangGuardMs = 60'000;

  ProgramRun(const std::vector<std::string>& args, const std::filesystem::path& appData) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("APPDATA=") || entry.starts_with("DISPLAY=") ||
          entry.starts_with("WAYLAND_DISPLAY=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back("APPDATA=" + appData.string());
    std::vector<std::string> argv{BRISEL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    auto argp = pointers(argv);
    auto envp = pointers(env);
    if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
  }

  ~ProgramRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (auto& reader : readers_) reader.join();
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The first line of standard output; empty when none came.
  std::string firstLine() const {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::milliseconds(kHangGuardMs),
                      [&] { return out_.find('\n') != std::string::npos || ended_ == 2; });
    return out_.substr(0, out_.find('\n'));
  }
  // Whether standard error came to contain `text`.
  bool waitForError(std::string_view text) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), [&] {
      return err_.find(text) != std::string::npos || ended_ == 2;
    }) && err_.find(text) != std::string::npos;
  }
  // Everything written so far, once the program has ended (or hung).
  std::string output() const { return collected(out_); }
  std::string errors() const { return collected(err_); }

  // The exit status, or -1 when the program ended by a signal or hung (then it is killed).
  int wait() {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    pollfd ended{pidfd, POLLIN, 0};
    if (::poll(&ended, 1, kHangGuardMs) != 1) ::kill(pid_, SIGKILL);
    ::close(pidfd);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  }

  void collect(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      auto n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      into.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    ++ended_;
    changed_.notify_all();
  }

  std::string collected(const std::string& stream) const {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), [&] { return ended_ == 2; });
    return stream;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::string out_;
  std::string err_;
  int ended_ = 0;  // streams that reached their end
  std::vector<std::thread> readers_;
};

}  // namespace brisel::app::testing
