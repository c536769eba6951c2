/*
 * Runs a real App and Bridge inside the test process and gives tests the means to talk to them.
 * SetUp points APPDATA at a fresh folder and picks the key file store before startHost, because
 * the host must find both in place. call and callError send an envelope through post and unpack
 * one side of the answer, while subscribe opens an EventStream whose thread collects events under
 * a mutex for the waiting test. A test may stop and start the host midway: the folder stays, so
 * the new host reads what the old one stored.
 */
#pragma once

// The desktop host as the page meets it: a controller with a private APPDATA behind a running
// control bridge, reached with libcurl for calls and a plain socket for the event stream.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "config/master_key.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "logger/events_logger.hpp"
#include "support/dependencies.hpp"
#include "support/http_client.hpp"
#include "support/loopback.hpp"

namespace brisel::app::testing {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Bounds a wait that only a hang would exceed.
inline constexpr auto kHangGuard = std::chrono::seconds(60);

using brisel::testing::fetch;
using brisel::testing::FetchOptions;
using brisel::testing::freePort;
using brisel::testing::HeldPort;
using brisel::testing::openRequest;
using brisel::testing::Reply;
using brisel::testing::tryFetch;

// One parsed event of the stream. The data stays null when its text was not valid JSON.
struct HostEvent {
  std::string name;
  bj::value data;
};

// One subscriber of GET /bridge/events, read on its own thread. Asks in HTTP/1.0 so the stream
// arrives unframed.
class EventStream {
 public:
  // Returns once the head of the reply has shown status 200 or the stream has ended. A test can
  // then cause an event right away without losing it to a subscription that is still being set up.
  EventStream(int port, const std::string& token) {
    fd_ =
        openRequest(port, "GET /bridge/events HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Brisel-Token: " + token + "\r\n\r\n");
    // Started in the body and not in the initializer list, because the thread uses the mutex and
    // the other members declared after reader_.
    reader_ = std::thread([this] { read(); });
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, kHangGuard, [&] { return subscribed_ || ended_; });
  }
  // The order matters: the shutdown wakes the reader from a blocking recv so that it can be
  // joined. The descriptor is closed after that, so its number cannot be reused while the thread
  // still reads from it.
  ~EventStream() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  // The reader thread holds a pointer to this object, so it must stay where it is. Tests pass it
  // around by unique_ptr.
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Whether the reply's head arrived with status 200 (the subscription is in place).
  bool subscribed() const {
    std::lock_guard lock(mu_);
    return subscribed_;
  }
  // Needs no lock after the constructor has seen the stream subscribed or ended: the reader sets
  // the head once, before it signals either.
  const std::string& head() const { return head_; }

  // Waits for `count` events named `name` that satisfy `accept`; returns those seen (fewer only
  // after a hang or when the stream ended).
  std::vector<HostEvent> waitFor(std::string_view name, std::size_t count,
                                 const std::function<bool(const bj::value&)>& accept = {}) const {
    // Looks through the whole list again on each wake-up, so events that came before the call
    // count too. Nothing is consumed, and a second wait can find the same event.
    std::unique_lock lock(mu_);
    std::vector<HostEvent> found;
    changed_.wait_for(lock, kHangGuard, [&] {
      // Each pass starts over; without this, an event seen in an earlier pass would be counted
      // twice.
      found.clear();
      for (const auto& event : events_) {
        if (event.name == name && (!accept || accept(event.data))) found.push_back(event);
      }
      return found.size() >= count || ended_;
    });
    return found;
  }

  // A `log` event with exactly this message.
  std::optional<HostEvent> waitForLog(std::string_view message) const {
    // Expects each log event to have a string "message"; at() throws if the key is missing.
    auto found = waitFor(
        "log", 1, [&](const bj::value& data) { return data.at("message").as_string() == message; });
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // A copy taken under the lock, which the caller can walk while the reader goes on adding events.
  std::vector<HostEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  void read() {
    // Keeps an incomplete head or event until the rest arrives, since one recv may end anywhere in
    // the text.
    std::string buffer;
    char chunk[4096];
    bool inBody = false;
    for (;;) {
      auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means that the other side closed or the destructor shut the socket down, negative
      // means an error; either one ends the stream.
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // Taken after recv has returned, so a quiet stream does not block the waiting test.
      std::lock_guard lock(mu_);
      if (!inBody) {
        auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        head_ = buffer.substr(0, end);
        // A server may answer an HTTP/1.0 request with a 1.1 status line, so both are accepted.
        subscribed_ = head_.starts_with("HTTP/1.0 200") || head_.starts_with("HTTP/1.1 200");
        // The 4 skips the blank line that ends the head. Bytes after it may already be events, so
        // the loop below runs in the same pass.
        buffer.erase(0, end + 4);
        inBody = true;
      }
      // A blank line ends each event. With "event: log\ndata: {}\n\n" in the buffer, parse gets
      // the text before the "\n\n" and the erase removes it together with those two characters; a
      // partial event stays for the next recv.
      for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
        parse(buffer.substr(0, end));
        buffer.erase(0, end + 2);
      }
      changed_.notify_all();
    }
    // Set under the lock, so a waiter cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard lock(mu_);
    ended_ = true;
    changed_.notify_all();
  }

  // Runs with mu_ held by read(), since it adds to events_. The block comes without its closing
  // blank line, so its last line has no newline.
  void parse(const std::string& block) {
    HostEvent event;
    std::string data;
    std::size_t start = 0;
    while (start < block.size()) {
      auto end = block.find('\n', start);
      if (end == std::string::npos) end = block.size();
      std::string_view line(block.data() + start, end - start);
      // The 7 and the 6 below are the lengths of the prefixes: "event: log" gives "log". Lines
      // with other prefixes are skipped, and a second data line would replace the first.
      if (line.starts_with("event: ")) event.name = line.substr(7);
      if (line.starts_with("data: ")) data = line.substr(6);
      start = end + 1;
    }
    if (auto parsed = jsonParse(data)) event.data = std::move(*parsed);
    events_.push_back(std::move(event));
  }

  int fd_ = -1;
  std::thread reader_;
  // Guards the head, the two flags and the events, which the reader writes and the test reads.
  // Mutable so that the const waiting methods can lock it.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::string head_;
  bool subscribed_ = false;
  bool ended_ = false;
  std::vector<HostEvent> events_;
};

// A controller with a private configuration folder, started behind a bridge on a free port.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brisel-app-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the real folder name is read from pattern
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // Stays empty when the variable was not set, so that TearDown can tell restoring it from
    // removing it.
    if (const char* old = std::getenv("APPDATA")) oldAppData = old;
    ::setenv("APPDATA", root.c_str(), 1);
    config::useMasterKeyStore(config::MasterKeyStore::keyFile);
    startHost();
  }

  // Stops the host first, so that it is gone before its folder and environment are taken away.
  void TearDown() override {
    stopHost();
    config::useMasterKeyStore(config::MasterKeyStore::automatic);
    oldAppData ? ::setenv("APPDATA", oldAppData->c_str(), 1) : ::unsetenv("APPDATA");
    fs::remove_all(root);
  }

  void startHost() {
    // The App comes first because the bridge refers to it, and startup comes last because it needs
    // the bridge's event sink. The 0 lets the system pick a free port, which bridgePort() reads
    // back.
    app = std::make_unique<App>(fake::dependencies(logger));
    auto started = Bridge::Start(fake::testEngine(), *app, 0);
    ASSERT_TRUE(started) << started.error().message();
    bridge = std::move(*started);
    hostCtx = Context::withCancel(Context::background());
    app->startup(hostCtx, bridge->eventSink());
  }

  void stopHost() {
    // The null test covers a host that never got as far as having a context. The bridge goes
    // before the App it refers to. Calling this twice does no harm.
    if (hostCtx) hostCtx->cancel();
    bridge.reset();
    app.reset();
  }

  // Changes with each start of the host, so ask for it again after a restart.
  int bridgePort() const { return bridge->port(); }
  std::string bridgeURL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(bridgePort()) + std::string(path);
  }

  // POST /bridge/call with the right token and Host.
  Reply post(const bj::value& envelope) const {
    return fetch(bridgeURL("/bridge/call"),
                 {.method = "POST",
                  .headers = {"Content-Type: application/json",
                              "X-Brisel-Token: " + bridge->token()},
                  .body = jsonEncode(envelope)});
  }

  // The `result` of a call that must succeed.
  bj::value call(std::string_view method, bj::array args = {}) const {
    auto reply = post(bj::object{{"method", method}, {"args", std::move(args)}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    const auto* envelope = reply.json.if_object();
    if (!envelope || !envelope->contains("result")) {
      ADD_FAILURE() << method << " answered " << reply.body;
      // Null is also what a method without a result answers; the recorded failure is what tells
      // the two apart.
      return nullptr;
    }
    return envelope->at("result");
  }

  // The error text of a call that must fail.
  std::string callError(std::string_view method, bj::array args = {}) const {
    auto reply = post(bj::object{{"method", method}, {"args", std::move(args)}});
    // Still 200: a method's own error travels in the envelope and not in the status.
    EXPECT_EQ(reply.status, 200) << reply.body;
    const auto* envelope = reply.json.if_object();
    if (!envelope || !envelope->contains("error")) {
      ADD_FAILURE() << method << " answered " << reply.body;
      return {};
    }
    return std::string(envelope->at("error").as_string());
  }

  std::unique_ptr<EventStream> subscribe() const {
    auto stream = std::make_unique<EventStream>(bridgePort(), bridge->token());
    // Records the failure but still returns the stream, so callers can use the pointer without a
    // null check.
    EXPECT_TRUE(stream->subscribed()) << stream->head();
    return stream;
  }

  fs::path configFile() const { return root / "brisel" / "config.json"; }

  fs::path root;
  std::optional<std::string> oldAppData;
  EventsLogger logger;
  std::unique_ptr<App> app;
  // Declared after app and therefore destroyed before it, in case stopHost did not run.
  std::unique_ptr<Bridge> bridge;
  ContextPtr hostCtx;
};

// A provider record as the page sends it (all ten keys).
inline bj::object providerRecord(std::string id, std::string type, std::string apiKey,
                                 std::string baseURL, std::string model, bool enabled,
                                 bool isDefault, std::string ocrModel = "") {
  // The display name comes from the id, so "p0" is called "Provider p0"; messages that name a
  // provider quote it.
  return bj::object{
      {"id", id},
      {"name", "Provider " + id},
      {"type", type},
      {"api_key", apiKey},
      {"base_url", baseURL},
      {"model", model},
      {"ocr_model", ocrModel},
      {"enabled", enabled},
      {"default", isDefault},
      {"thinking_mode", "disabled"},
  };
}

}  // namespace brisel::app::testing
