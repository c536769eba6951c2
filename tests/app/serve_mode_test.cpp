// Service mode as a service manager runs it: `brisel --serve` with a saved configuration serves
// the API from the start, without anyone touching the control panel, refuses to run when the
// service cannot start, and at SIGTERM lets a running stream finish before it exits.

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/program_run.hpp"
#include "app/texts.hpp"
#include "support/fake_provider.hpp"
#include "support/http_client.hpp"
#include "support/loopback.hpp"

namespace brisel::app {
namespace {

namespace fs = std::filesystem;
using brisel::testing::connectLoopback;
using brisel::testing::FetchOptions;
using brisel::testing::freePort;
using brisel::testing::HeldPort;
using brisel::testing::tryFetch;
using testing::ProgramRun;

constexpr std::string_view kChatPath = "/v1/chat/completions";
constexpr std::string_view kStreamTarget = "/api/llm/run/topic_answer/stream";
constexpr std::string_view kRunBody = R"({"discipline":"shuxue","topic":"1+1=?"})";

// Holds the fake provider's answer until the test opens it.
class Gate {
 public:
  // Waits on the flag and not just on the notification, so an open() that came first is not missed
  // and a spurious wake-up does not let the answer through. Once open, the gate stays open.
  void pass() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
};

class ServeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's inside the buffer it is given, so it needs a writable string, and
    // root is taken from that string afterwards.
    std::string pattern = (fs::temp_directory_path() / "brisel-serve-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "brisel");
  }
  void TearDown() override {
    // A test that returned early may have left the fake's handler in pass(). It must be released
    // now, because gate is declared after fake and is therefore destroyed before it.
    gate.open();
    fs::remove_all(root);
  }

  // A configuration file as the panel saves it, with this provider list.
  void saveConfig(std::string_view providers) const {
    // The temporary stream is closed at the end of the statement, so a program started next reads
    // a complete file. An empty `providers` gives the list [], and a second call replaces the
    // file.
    std::ofstream(root / "brisel" / "config.json")
        << fmt::format(R"({{"providers":[{}],"server_port":{}}})", providers, apiPort);
  }
  void saveFakeProvider() const {
    saveConfig(fmt::format(
        R"({{"id":"p1","name":"fake","type":"openai","api_key":"key","base_url":"{}/v1",)"
        R"("model":"fake-model","ocr_model":"","enabled":true,"default":true,)"
        R"("thinking_mode":"disabled"}})",
        fake.url()));
  }
  std::string api(std::string_view target) const {
    return fmt::format("http://127.0.0.1:{}{}", apiPort, target);
  }

  fs::path root;
  int apiPort = freePort();
  fake::FakeProvider fake;
  Gate gate;
};

TEST_F(ServeMode, ServesAtOnceAndLetsAStreamInFlightFinishAfterSIGTERM) {
  // The handler blocks in the gate, which keeps the stream unfinished for as long as the test
  // needs it to be.
  fake.on(std::string(kChatPath), [this](const fake::RecordedRequest&) {
    gate.pass();
    return fake::stream({{.content = "2"}, {.content = "。"}});
  });
  saveFakeProvider();
  ProgramRun brisel({"--serve"}, root);
  ASSERT_TRUE(brisel.started());
  // Waiting for this line is the only synchronisation with the start: /health is then asked once,
  // without a retry, so the service must already be listening when the line appears.
  ASSERT_TRUE(brisel.firstLine().starts_with("Control panel: http://127.0.0.1:"))
      << brisel.errors();

  // Nobody called the bridge: the service runs all the same.
  auto health = tryFetch(api("/health"));
  EXPECT_EQ(health.status, 200) << health.error;
  EXPECT_EQ(health.body, R"({"status":"ok"})");

  // Written by the caller thread and read after join(), so it needs no lock.
  brisel::testing::Reply streamed;
  std::thread caller([&] {
    streamed = tryFetch(api(kStreamTarget), FetchOptions{"POST", {}, std::string(kRunBody)});
  });
  // The signal must not be sent before the run has reached the provider, or there would be no
  // stream in flight to finish.
  ASSERT_TRUE(fake.waitForRequests(1));
  brisel.signal(SIGTERM);
  ASSERT_TRUE(brisel.waitForError(texts::kStopping)) << brisel.errors();
  // New callers are turned away while the stream still runs.
  bool refused = false;
  // At most 600 tries 100 ms apart, about 60 seconds, the same bound as ProgramRun::kHangGuardMs.
  // A connection that still succeeds is closed at once and tried again.
  for (int attempt = 0; attempt < 600 && !refused; ++attempt) {
    int fd = connectLoopback(apiPort);
    refused = fd < 0;
    if (fd >= 0) ::close(fd);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(refused);

  // Opened after the refusal was seen, which proves the order: new connections are turned away
  // first, and the old stream still gets its two pieces and [DONE].
  gate.open();
  caller.join();
  EXPECT_EQ(streamed.status, 200) << streamed.error;
  EXPECT_EQ(streamed.body, R"(data: {"type":"content","text":"2"})"
                           "\n\n"
                           R"(data: {"type":"content","text":"。"})"
                           "\n\ndata: [DONE]\n\n");
  EXPECT_EQ(brisel.wait(), 0) << brisel.errors();
  EXPECT_TRUE(brisel.errors().find(texts::kStopped) != std::string::npos) << brisel.errors();
}

TEST_F(ServeMode, ExitsWithStatusOneWhenTheServiceCannotStart) {
  // Holds its port for the whole test, so the program finds it taken.
  HeldPort taken;
  struct Case {
    std::string name;
    bool withProvider;
    int port;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no enabled provider", false, apiPort, std::string(texts::kNoEnabledProvider)},
      {"port taken", true, taken.port(), fmt::format(texts::kStartPortTaken, taken.port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the configuration is written, since saveConfig() puts apiPort into the file.
    apiPort = c.port;
    c.withProvider ? saveFakeProvider() : saveConfig("");
    ProgramRun brisel({"--serve"}, root);
    ASSERT_TRUE(brisel.started());
    EXPECT_EQ(brisel.wait(), 1);
    // Standard output stays empty, so the control panel line is not printed for a start that
    // fails. output() waits for both streams to end before it answers.
    EXPECT_EQ(brisel.output(), "");
    EXPECT_NE(brisel.errors().find(fmt::format(texts::kFailure, c.error)), std::string::npos)
        << brisel.errors();
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace brisel::app
