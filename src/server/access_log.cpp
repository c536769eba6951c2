#include "server/access_log.hpp"

#include <charconv>
#include <cmath>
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

// As printf's "%.1f" of micros / 1000.0 would write it, without printf: the tenths are rounded
// as printf rounds that double, to the nearest and an exact tie to even (1250 µs -> "1.2ms", but
// 1350 µs -> "1.4ms", whose double lies just above 1.35).
std::string formatDuration(std::chrono::microseconds elapsed) {
  const auto micros = elapsed.count();
  const bool negative = micros < 0;
  const auto magnitude = negative ? -micros : micros;
  const double millis = static_cast<double>(magnitude) / 1000.0;
  auto tenths = magnitude / 100;
  // Where the double lies against the halfway point between two tenths, computed exactly.
  const double beyondHalf = std::fma(millis, 1000.0, -static_cast<double>(tenths * 100 + 50));
  if (beyondHalf > 0 || (beyondHalf == 0 && tenths % 2 == 1)) ++tenths;
  char text[32];
  char* end = text;
  if (negative) *end++ = '-';
  end = std::to_chars(end, text + sizeof text, tenths / 10).ptr;
  *end++ = '.';
  *end++ = static_cast<char>('0' + tenths % 10);
  return std::string(text, end).append("ms");
}

bool AccessLogQueue::offer(AccessLog record) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (count_ == kCapacity) return false;
    slots_[(oldest_ + count_) % kCapacity] = std::move(record);
    ++count_;
    // The consumer is woken only at the two moments it waits for, not by every record.
    wake = (consumer_ == Consumer::waitingForAny && count_ == 1) ||
           (consumer_ == Consumer::waitingForBatch && count_ == kBatch);
  }
  if (wake) wake_.notify_one();
  return true;
}

AccessLog AccessLogQueue::pop() {
  std::unique_lock lock(mu_);
  if (count_ == 0) {
    consumer_ = Consumer::waitingForAny;
    wake_.wait(lock, [&] { return count_ != 0; });
    consumer_ = Consumer::busy;
    lock.unlock();
    std::this_thread::sleep_for(kLeastGather);
    lock.lock();
    consumer_ = Consumer::waitingForBatch;
    wake_.wait_for(lock, gather_ - kLeastGather, [&] { return count_ >= kBatch; });
    consumer_ = Consumer::busy;
  }
  return take();
}

std::optional<AccessLog> AccessLogQueue::tryPop() {
  std::lock_guard lock(mu_);
  if (count_ == 0) return std::nullopt;
  return take();
}

AccessLog AccessLogQueue::take() {
  AccessLog record = std::move(slots_[oldest_]);
  oldest_ = (oldest_ + 1) % kCapacity;
  --count_;
  return record;
}

std::size_t AccessLogQueue::size() const {
  std::lock_guard lock(mu_);
  return count_;
}

AccessLogQueue& accessLogQueue() {
  // Never destroyed: the forwarder may still wait on it while the process ends.
  static auto* queue = new AccessLogQueue();
  return *queue;
}

}  // namespace brisel::server
