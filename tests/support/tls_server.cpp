/*
 * Runs a real TLS server for tests by starting the openssl command line tool as a child process.
 * The constructor creates a self-signed certificate in a new folder, spawns `openssl s_server`
 * with it and reads the port from the child's output; a failed step ends the setup without
 * throwing. The destructor stops the child before it removes the files.
 */
#include "support/tls_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace brisel::fake {

namespace {

// The process id keeps parallel test programs apart and the counter keeps servers within one
// program apart: process 4242 gets brisel-tls-4242-0, then brisel-tls-4242-1.
std::filesystem::path freshFolder() {
  static std::atomic<int> counter = 0;
  auto dir = std::filesystem::temp_directory_path() /
             fmt::format("brisel-tls-{}-{}", ::getpid(), counter++);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

TlsServer::TlsServer() : dir_(freshFolder()), cert_((dir_ / "cert.pem").string()) {
  const auto key = (dir_ / "key.pem").string();
  // -nodes leaves the key unencrypted, so nothing asks for a passphrase.
  const auto make = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout {} -out {} 2>/dev/null",
      key, cert_);
  if (std::system(make.c_str()) != 0) return;

  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                   "-cert",   cert_,      "-key",    key,
                                   "-www"};
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
  // The parent has to drop its write end too, or the loop below would never see end of file if the
  // child exits early.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  output_ = ::fdopen(out[0], "r");
  // It prints "ACCEPT 127.0.0.1:<port>" once it listens.
  char line[256];
  while (pid_ && std::fgets(line, sizeof line, output_)) {
    if (std::sscanf(line, "ACCEPT 127.0.0.1:%d", &port_) == 1) break;
  }
}

TlsServer::~TlsServer() {
  // Zero means no child; kill(0, …) would signal the test's own process group.
  if (pid_) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_) std::fclose(output_);
  std::filesystem::remove_all(dir_);
}

}  // namespace brisel::fake
