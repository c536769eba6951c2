#include "core/gate.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/engine.hpp"

namespace brisel {

namespace asio = boost::asio;

// A wait for a place: a timer that never expires, cancelled on the waiter's executor when a
// holder leaves (or by the waiter's own cancellation).
struct Gate::Waiter {
  explicit Waiter(asio::any_io_executor executor)
      : timer(std::move(executor), asio::steady_timer::time_point::max()) {}

  asio::steady_timer timer;
  bool admitted = false;  // under the gate's mutex: a leaving holder passed its place on
};

Gate::Pass::Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

Gate::Pass& Gate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    if (gate_) gate_->leave();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

Gate::Pass::~Pass() {
  if (gate_) gate_->leave();
}

Gate::Gate(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

bool Gate::tryEnter() {
  if (inside_ >= limit_ || !waiting_.empty()) return false;
  ++inside_;
  return true;
}

asio::awaitable<Result<Gate::Pass>> Gate::enter() {
  const auto caller = co_await asio::this_coro::cancellation_state;
  if (cancelled(caller)) co_return fail(Error::cancelled());
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mu_);
    if (!tryEnter()) {
      waiter = std::make_shared<Waiter>(executor);
      waiting_.push_back(waiter);
    }
  }
  if (!waiter) co_return Pass(this);
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(mu_);
  if (waiter->admitted) co_return Pass(this);
  std::erase(waiting_, waiter);
  co_return fail(Error::cancelled());
}

void Gate::leave() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      --inside_;
      return;
    }
    // The place goes straight to the first waiter.
    next = std::move(waiting_.front());
    waiting_.pop_front();
    next->admitted = true;
  }
  auto executor = next->timer.get_executor();
  asio::post(executor, [next = std::move(next)] { next->timer.cancel(); });
}

}  // namespace brisel
