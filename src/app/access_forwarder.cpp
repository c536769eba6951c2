/*
 * Hands the sink from the caller to a detached thread through one atomic shared pointer, so it can
 * be swapped while records flow.
 */
#include "app/access_forwarder.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "app/texts.hpp"
#include "server/access_log.hpp"

namespace brisel::app {

namespace {

std::atomic<std::shared_ptr<const EventSink>>& currentSink() {
  // Never destroyed: the forwarding thread reads it until the process is gone.
  static auto* sink = new std::atomic<std::shared_ptr<const EventSink>>();
  return *sink;
}

void forward() {
  auto& queue = server::accessLogQueue();
  for (;;) {
    auto record = queue.pop();
    // This copy keeps the sink alive during the call, so one event may still arrive after
    // stopAccessLogForwarder() returns.
    auto sink = currentSink().load();
    if (sink && *sink) (*sink)(texts::kAccessLogEvent, server::toJson(record));
  }
}

}  // namespace

void startAccessLogForwarder(EventSink sink) {
  // Stored before the thread starts, so the first record finds a sink.
  currentSink().store(std::make_shared<const EventSink>(std::move(sink)));
  static std::once_flag started;
  std::call_once(started, [] { std::thread(forward).detach(); });
}

void stopAccessLogForwarder() { currentSink().store(nullptr); }

}  // namespace brisel::app
