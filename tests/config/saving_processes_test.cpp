// Other processes saving: one killed in the middle of its saves, and two making the first save
// of a key at the same moment. The other process is tests/config/config_worker.cpp.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "config/instance_lock.hpp"
#include "config/texts.hpp"
#include "config_folder.hpp"
#include "save_loop.hpp"

extern char** environ;

namespace brisel::config::testing {
namespace {

// A running config_worker, its standard input and output as pipes.
class Worker {
 public:
  explicit Worker(std::vector<std::string> args) {
    args.insert(args.begin(), BRISEL_CONFIG_WORKER);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Worker() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(input_);
    ::close(output_);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool started() const { return pid_ > 0; }
  bool send(char byte) { return ::write(input_, &byte, 1) == 1; }
  // Reads `count` bytes of its output; false when it ends first.
  bool read(int count) {
    char buffer[64];
    while (count > 0) {
      ssize_t n = ::read(output_, buffer, std::min<std::size_t>(sizeof buffer, count));
      if (n <= 0) return false;
      count -= static_cast<int>(n);
    }
    return true;
  }
  // Its wait status once it has ended.
  int wait() {
    int status = -1;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  int kill() {
    ::kill(pid_, SIGKILL);
    return wait();
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

std::string savedText(int which) {
  EXPECT_TRUE(Save(saveLoopConfig(which)));
  return readFile(getConfigPath());
}

// Killed at a different point of its loop each round, the saving process leaves config.json as
// one of the two complete files; the next start (taking the folder) finds no temporary left.
TEST_F(ConfigFolder, AKilledSaveLeavesTheOldOrTheNewFile) {
  const std::string forms[] = {savedText(0), savedText(1)};
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    const fs::path folder = root / ("round-" + std::to_string(round));
    Worker saver({"save-loop", folder.string()});
    ASSERT_TRUE(saver.started());
    ASSERT_TRUE(saver.read(round));
    int status = saver.kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const std::string left = readFile(folder / "config.json");
    EXPECT_TRUE(left == forms[0] || left == forms[1]) << left.size() << " bytes";
    auto next = InstanceLock::take(folder);
    ASSERT_TRUE(next && std::holds_alternative<InstanceLock>(*next));
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"brisel.lock", "config.json"}));
    EXPECT_EQ(readFile(folder / "config.json"), left);
  }
}

const SecretSchema* masterKeySchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = text::kSecretSchema;
    s.attributes[0] = {text::kSecretAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

void forgetServiceKey() {
  GError* error = nullptr;
  secret_password_clear_sync(masterKeySchema(), nullptr, &error, text::kSecretAttribute,
                             text::kSecretAttributeValue, nullptr);
  EXPECT_EQ(error, nullptr) << error->message;
  if (error) g_error_free(error);
}

// Two processes (on two configuration folders) that both find no master key in the Secret
// Service and save at once: each must end up with the one key that stays there, so after a
// restart both files open.
TEST_F(ConfigFolder, TwoFirstSavesUnderTheSecretServiceKeepOneKey) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session; scripts/run-tests.sh provides one";
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    forgetServiceKey();
    const std::string names[] = {"a", "b"};
    std::vector<std::unique_ptr<Worker>> savers;
    for (const auto& name : names) {
      savers.push_back(std::make_unique<Worker>(std::vector<std::string>{
          "first-save", (root / name / "brisel").string(), "sk-" + name + std::to_string(round)}));
      ASSERT_TRUE(savers.back()->started());
    }
    for (auto& saver : savers) ASSERT_TRUE(saver->send('g'));
    for (auto& saver : savers) EXPECT_EQ(saver->wait(), 0);

    for (const auto& name : names) {
      SCOPED_TRACE(name);
      useMasterKeyStore(MasterKeyStore::secretService);  // a restart: no key in memory
      ScopedEnv folder("APPDATA", (root / name).string());
      AppConfig loaded = Load();
      ASSERT_TRUE(loaded.providers && loaded.providers->size() == 1);
      EXPECT_FALSE(loaded.providers->front().key_error);
      EXPECT_EQ(loaded.providers->front().api_key, "sk-" + name + std::to_string(round));
      fs::remove_all(root / name);
    }
  }
  forgetServiceKey();
}

}  // namespace
}  // namespace brisel::config::testing
