#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace brisel::server {

// One handled request, as the window's access log shows it.
struct AccessLog {
  std::string time;      // local time of day the request finished, "HH:MM:SS"
  std::string method;
  std::string path;      // decoded path, plus "?" and the raw query when there is one
  int status = 0;
  std::string duration;  // "%.1fms" of whole microseconds
  std::string client_ip;
  // Why it failed: the error event that ended a stream, or the start of an error reply's body.
  // Left out of the JSON when empty.
  std::string error;
};
boost::json::value toJson(const AccessLog& record);

// "1.2ms" for 1234 µs: whole microseconds divided by 1000, one decimal.
std::string formatDuration(std::chrono::microseconds elapsed);

// A bounded first-in-first-out queue of records: many producers offer without waiting (a record
// that finds it full is dropped), one consumer takes them out in order.
class AccessLogQueue {
 public:
  static constexpr std::size_t kCapacity = 100;
  // A consumer woken by a record lets more gather before it takes them: kLeastGather, then until
  // a batch is waiting or the first record has waited kGather. A server that answers a few
  // requests a second then switches to the consumer's thread once per batch rather than once per
  // request; a busy one at most once per kLeastGather; a burst wakes it at kBatch records, well
  // before the queue fills.
  static constexpr std::size_t kBatch = 25;
  static constexpr std::chrono::milliseconds kLeastGather{2};
  static constexpr std::chrono::milliseconds kGather{100};

  explicit AccessLogQueue(std::chrono::milliseconds gather = kGather) : gather_(gather) {}

  // Adds the record unless the queue is full; never blocks. False when dropped.
  bool offer(AccessLog record);
  // Takes the oldest record, waiting while the queue is empty (and then for a batch to gather).
  AccessLog pop();
  // Takes the oldest record if there is one.
  std::optional<AccessLog> tryPop();
  std::size_t size() const;

 private:
  enum class Consumer { busy, waitingForAny, waitingForBatch };

  AccessLog take();  // the oldest record; the queue holds one, and mu_ is held

  const std::chrono::milliseconds gather_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  Consumer consumer_ = Consumer::busy;
  // A ring of fixed slots: records move in and out, and the queue itself never allocates.
  std::array<AccessLog, kCapacity> slots_;
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
};

// The process's one queue: fed by every Server, drained by the access-record forwarder.
AccessLogQueue& accessLogQueue();

}  // namespace brisel::server
