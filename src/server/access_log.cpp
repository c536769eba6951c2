#include "server/access_log.hpp"

#include <cstdio>
#include <thread>

#include <boost/json/object.hpp>

namespace brisel::server {

boost::json::value toJson(const AccessLog& record) {
  boost::json::object json{
      {"time", record.time},         {"method", record.method},
      {"path", record.path},         {"status", record.status},
      {"duration", record.duration}, {"client_ip", record.client_ip},
  };
  if (!record.error.empty()) json["error"] = record.error;
  return json;
}

std::string formatDuration(std::chrono::microseconds elapsed) {
  // printf rounds an exact tie to even (1250 µs -> "1.2ms"), as the record's format demands.
  char text[48];
  std::snprintf(text, sizeof text, "%.1fms", static_cast<double>(elapsed.count()) / 1000.0);
  return text;
}

bool AccessLogQueue::offer(AccessLog record) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mu_);
    if (records_.size() >= kCapacity) return false;
    wasEmpty = records_.empty();
    records_.push_back(std::move(record));
  }
  // The consumer waits only on an empty queue.
  if (wasEmpty) nonEmpty_.notify_one();
  return true;
}

AccessLog AccessLogQueue::pop() {
  std::unique_lock lock(mu_);
  if (records_.empty()) {
    nonEmpty_.wait(lock, [&] { return !records_.empty(); });
    // Woken by the first record of what may be many: letting the others gather wakes the
    // consumer once per batch on a busy server instead of once per request (a context switch on
    // the server's own CPU each time).
    lock.unlock();
    std::this_thread::sleep_for(kGather);
    lock.lock();
  }
  AccessLog record = std::move(records_.front());
  records_.pop_front();
  return record;
}

std::optional<AccessLog> AccessLogQueue::tryPop() {
  std::lock_guard lock(mu_);
  if (records_.empty()) return std::nullopt;
  AccessLog record = std::move(records_.front());
  records_.pop_front();
  return record;
}

std::size_t AccessLogQueue::size() const {
  std::lock_guard lock(mu_);
  return records_.size();
}

AccessLogQueue& accessLogQueue() {
  // Never destroyed: the forwarder may still wait on it while the process ends.
  static auto* queue = new AccessLogQueue();
  return *queue;
}

}  // namespace brisel::server
