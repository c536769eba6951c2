#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"

namespace brisel {

// Lets at most `limit` holders through at once; the others wait their turn, in arrival order.
// Bounds how many pieces of work are at their costliest stage together: a burst of streamed model
// calls, each holding its prompts, its request body and a connection being made until the
// provider answers, would otherwise hold all of that at once. Safe from any thread; a waiter
// resumes on its own executor. Must outlive its passes.
class Gate {
 public:
  // Held while inside; destroying it lets the next waiter in.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    ~Pass();

   private:
    friend class Gate;
    explicit Pass(Gate* gate) : gate_(gate) {}
    Gate* gate_ = nullptr;
  };

  explicit Gate(std::size_t limit);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Enters at once when there is room, else waits for it; fails with Error::cancelled() when the
  // caller is cancelled (an API request's client went away) first.
  boost::asio::awaitable<Result<Pass>> enter();

 private:
  struct Waiter;

  // Under `mu_`: a place for a newcomer, taken.
  bool tryEnter();
  void leave();

  const std::size_t limit_;
  std::mutex mu_;
  std::size_t inside_ = 0;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace brisel
