#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace brisel {

class Context;
struct ContextDeadlineAccess;
using ContextPtr = std::shared_ptr<Context>;

// A deadline and cancellation token handed down a chain of calls: time limits, and the host
// ending work it started (a provider test, a probe, the program's end). Ending a context ends
// every context derived from it. Thread-safe; usable from coroutines and from synchronous code.
// A request's client going away is not told through a context: http/server/client_gone.cpp.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // Removes its callback when destroyed; waits for the callback if it is running on another
  // thread, so whatever the callback touches may be destroyed right after.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();
    void reset();

   private:
    friend class Context;
    struct Node;
    Registration(std::weak_ptr<Context> owner, std::shared_ptr<Node> node);
    std::weak_ptr<Context> owner_;
    std::shared_ptr<Node> node_;
  };

  // A context that never ends.
  static ContextPtr background();
  static ContextPtr withCancel(const ContextPtr& parent);
  static ContextPtr withTimeout(const ContextPtr& parent, Clock::duration limit);
  static ContextPtr withDeadline(const ContextPtr& parent, Clock::time_point deadline);

  // Ends the context (and its children) with Error::cancelled(); no effect when already ended.
  void cancel();

  bool done() const;
  // Why the context ended: cancelled or deadline exceeded; empty while it runs.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // False for a context that can neither be cancelled nor expire (background()).
  bool mayEnd() const { return cancellable_ || deadline_.has_value(); }

  // Runs fn once when the context ends (at once, on this thread, if it already has). fn runs on
  // the thread that ends the context and must not block.
  [[nodiscard]] Registration onDone(std::function<void()> fn);

  // Blocks until the context ends or the time passes; true when it ended.
  bool waitFor(Clock::duration limit) const;
  void wait() const;

  Context(std::optional<Clock::time_point> deadline, bool cancellable);
  ~Context();

 private:
  friend struct ContextDeadlineAccess;
  void finish(const Error& why);
  Registration addCallback(std::function<void(const Error&)> fn);
  void linkTo(const ContextPtr& parent);

  const std::optional<Clock::time_point> deadline_;
  const bool cancellable_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  std::optional<Error> err_;
  std::vector<std::shared_ptr<Registration::Node>> callbacks_;
  Registration parentLink_;
};

}  // namespace brisel
