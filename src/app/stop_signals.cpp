#include "app/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace brisel::app {

namespace {

int writeEnd = -1;

void onStopSignal(int) {
  int saved = errno;
  char byte = 1;
  // Nothing to do if the pipe is full: a stop is already pending.
  (void)!::write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

int installStopSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  writeEnd = fds[1];
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return fds[0];
}

void waitForStopSignal(int fd) {
  char byte;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace brisel::app
