/*
 * Carries each event as ready-made server-sent event text from the publisher to the streams.
 * publish puts the same text into the channel of every subscriber, and nextEvent takes it out on
 * the reading side. One mutex guards both the list and the closed flag, so a subscribe that races
 * with close either is in the list that close ends or gets a channel that is closed already.
 */
#include "app/event_hub.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json.hpp"

namespace brisel::app {

namespace asio = boost::asio;

class Subscription {
 public:
  Subscription(asio::any_io_executor executor, std::size_t capacity)
      : channel(std::move(executor), capacity) {}

  asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> channel;
};

void EventHub::publish(std::string_view name, const boost::json::value& data) {
  std::string framed = "event: ";
  framed.append(name);
  framed.append("\ndata: ");
  // A line break would end the data field early, so the framing relies on the encoded JSON being a
  // single line.
  framed.append(jsonEncode(data));
  framed.append("\n\n");
  std::lock_guard lock(mu_);
  // try_send drops the event for a subscriber whose queue is full.
  for (const auto& subscriber : subscribers_)
    subscriber->channel.try_send(boost::system::error_code{}, framed);
}

std::shared_ptr<Subscription> EventHub::subscribe(asio::any_io_executor executor) {
  auto subscription = std::make_shared<Subscription>(std::move(executor), kQueuedPerSubscriber);
  std::lock_guard lock(mu_);
  if (closed_) {
    subscription->channel.close();
  } else {
    subscribers_.push_back(subscription);
  }
  return subscription;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard lock(mu_);
  // After close the list is empty, and this then does nothing, so a stream can unsubscribe in
  // either case.
  std::erase(subscribers_, subscription);
}

void EventHub::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (const auto& subscriber : subscribers_) subscriber->channel.close();
  subscribers_.clear();
}

asio::awaitable<std::optional<std::string>> nextEvent(Subscription& subscription) {
  auto [ec, event] =
      co_await subscription.channel.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::move(event);
}

}  // namespace brisel::app
