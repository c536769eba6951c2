#include "app/window_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "app/texts.hpp"
#include "window/exit_status.hpp"

namespace brisel::app {

namespace {

// How long an ending window may take to tear its web view down before it is killed.
constexpr int kEndGraceMs = 5000;

// Debian 12's C library declares pidfd_open without C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool displayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::string windowProgram() {
  std::error_code ignored;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path() / window::kProgramName).string();
}

Error startError(const std::string& program, int error) {
  return Error(fmt::format(texts::kWindowStartFailed, program, std::strerror(error)));
}

// Runs in the child between fork and exec, so only async-signal-safe calls.
[[noreturn]] void execWindow(const char* program, int input, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The core may have gone before the line above took effect.
  if (::getppid() != parent) ::_exit(window::kExitFailed);
  if (input == STDIN_FILENO) {
    ::fcntl(input, F_SETFD, 0);
  } else {
    ::dup2(input, STDIN_FILENO);
  }
  // The core's sockets and pipes are not the window's business.
  ::close_range(3, ~0U, 0);
  char* const argv[] = {const_cast<char*>(program), nullptr};
  ::execv(program, argv);
  ::_exit(window::kExitFailed);
}

// Asks the window to end; one that has not ended within the grace is killed.
void endWindow(pid_t child, int pidfd) {
  ::kill(child, SIGTERM);
  pollfd ended{pidfd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&ended, 1, kEndGraceMs)) < 0 && errno == EINTR) {
  }
  if (ready == 0) ::kill(child, SIGKILL);
}

WindowEnd reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return WindowEnd::failed;
  switch (WEXITSTATUS(status)) {
    case window::kExitClosed: return WindowEnd::closed;
    case window::kExitNoDisplay: return WindowEnd::noDisplay;
    default: return WindowEnd::failed;
  }
}

// The window's end, or the stop signal's: then the window is ended and counts as closed.
WindowEnd waitForWindow(pid_t child, int pidfd, int stopFd) {
  pollfd watched[2] = {{pidfd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
  }
  if (!(watched[0].revents & POLLIN)) {
    endWindow(child, pidfd);
    reap(child);
    return WindowEnd::closed;
  }
  return reap(child);
}

}  // namespace

Result<WindowEnd> showWindow(const std::string& url, int stopFd) {
  if (!displayNamed()) return WindowEnd::noDisplay;
  const auto program = windowProgram();
  if (::access(program.c_str(), X_OK) != 0) return fail(startError(program, errno));

  int address[2];
  if (::pipe2(address, O_CLOEXEC) != 0) return fail(startError(program, errno));
  // The address is far below the pipe's capacity, so it is written before the child exists and
  // a child that dies at once cannot make this write fail.
  const auto line = url + '\n';
  (void)!::write(address[1], line.data(), line.size());
  ::close(address[1]);

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) execWindow(program.c_str(), address[0], parent);
  int forkError = errno;
  ::close(address[0]);
  if (child < 0) return fail(startError(program, forkError));

  const int pidfd = pidfdOpen(child);
  if (pidfd < 0) {
    int error = errno;
    ::kill(child, SIGKILL);
    reap(child);
    return fail(startError(program, error));
  }
  auto end = waitForWindow(child, pidfd, stopFd);
  ::close(pidfd);
  return end;
}

}  // namespace brisel::app
