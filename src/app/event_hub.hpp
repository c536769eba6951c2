#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

namespace brisel::app {

class Subscription;

// Fans host events out to the page's event streams. Each subscriber has its own bounded queue:
// a subscriber that does not keep up loses events, and the publisher never waits.
class EventHub {
 public:
  static constexpr std::size_t kQueuedPerSubscriber = 256;

  // Frames the event once ("event: <name>\ndata: <json>\n\n") and queues it for every current
  // subscriber. Safe from any thread.
  void publish(std::string_view name, const boost::json::value& data);

  // A subscription that receives what is published from now on; its waits run on `executor`.
  // Already ended when the hub is closed.
  std::shared_ptr<Subscription> subscribe(boost::asio::any_io_executor executor);
  void unsubscribe(const std::shared_ptr<Subscription>& subscription);

  // Ends every subscription and refuses new ones.
  void close();

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Subscription>> subscribers_;
};

// The next framed event of the subscription, or nothing once it has ended or the wait was
// cancelled.
boost::asio::awaitable<std::optional<std::string>> nextEvent(Subscription& subscription);

}  // namespace brisel::app
