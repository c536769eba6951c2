/*
 * Implements contexts that end once, by cancellation, by deadline or because their parent ended.
 * finish is the common end: it records the reason, wakes waiting threads and runs the callbacks,
 * and since each child registers a callback with its parent, an end travels down the tree.
 * Deadlines wait in a single background thread that holds weak references only. Callbacks run
 * without the context's own mutex but under the mutex of their node, which is how removing one
 * waits for it to finish.
 */
#include "core/context.hpp"

#include <algorithm>
#include <map>
#include <thread>

namespace brisel {

// Shared by the context's list and the Registration. The mutex is recursive so that a callback can
// reset its own registration without blocking itself.
struct Context::Registration::Node {
  std::recursive_mutex mu;  // held while fn runs, so removal waits for a running callback
  std::function<void(const Error&)> fn;
};

struct ContextDeadlineAccess {
  static void expire(Context& ctx) { ctx.finish(Error::deadlineExceeded()); }
};

namespace {

// One process-wide thread that ends contexts whose deadline has passed.
class DeadlineScheduler {
 public:
  static DeadlineScheduler& instance() {
    // Never destroyed: contexts may outlive static destruction order.
    static auto* scheduler = new DeadlineScheduler();
    return *scheduler;
  }

  void schedule(Context::Clock::time_point when, std::weak_ptr<Context> ctx) {
    std::lock_guard lock(mu_);
    // The thread already sleeps until the earliest deadline. If that is 10 s away, an entry at 12
    // s can wait its turn, but one at 5 s must wake it.
    bool earliest = pending_.empty() || when < pending_.begin()->first;
    pending_.emplace(when, std::move(ctx));
    if (earliest) cv_.notify_one();
  }

 private:
  DeadlineScheduler() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      if (Context::Clock::now() < first->first) {
        // Goes back to the top after waking, because an earlier entry may have arrived or the
        // wakeup may be spurious.
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto ctx = first->second.lock();
      pending_.erase(first);
      if (!ctx) continue;
      // Callbacks run by finish may create a context with a deadline, and schedule would then lock
      // mu_ on this same thread.
      lock.unlock();
      ContextDeadlineAccess::expire(*ctx);
      // This may be the last reference, so the context is destroyed before mu_ is taken again.
      ctx.reset();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context>> pending_;
};

}  // namespace

Context::Registration::Registration(std::weak_ptr<Context> owner, std::shared_ptr<Node> node)
    : owner_(std::move(owner)), node_(std::move(node)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Removes the callback held so far before taking over the other one; the moved-from side has
    // no node left, so its destructor does nothing.
    reset();
    owner_ = std::move(other.owner_);
    node_ = std::move(other.node_);
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
  if (!node_) return;
  {
    // Waits while the callback runs on another thread. Once fn is cleared, a finish that already
    // took the node from the list skips it.
    std::lock_guard lock(node_->mu);
    node_->fn = nullptr;
  }
  // The node's mutex is released by now, so this function never holds both locks at once. An owner
  // that is gone needs no cleanup.
  if (auto owner = owner_.lock()) {
    std::lock_guard lock(owner->mu_);
    std::erase(owner->callbacks_, node_);
  }
  node_.reset();
  owner_.reset();
}

Context::Context(std::optional<Clock::time_point> deadline, bool cancellable)
    : deadline_(deadline), cancellable_(cancellable) {}

Context::~Context() = default;

ContextPtr Context::background() {
  // Has no parent and no deadline, and cancel ignores it, so it never ends.
  static const ContextPtr root = std::make_shared<Context>(std::nullopt, false);
  return root;
}

void Context::linkTo(const ContextPtr& parent) {
  // A weak reference, or the parent's list would keep every child alive until the parent ends. It
  // is empty inside a constructor, so linkTo has to run after the shared pointer exists.
  std::weak_ptr<Context> self = weak_from_this();
  parentLink_ = parent->addCallback([self](const Error& why) {
    if (auto ctx = self.lock()) ctx->finish(why);
  });
}

ContextPtr Context::withCancel(const ContextPtr& parent) {
  // Inherits the deadline for later comparisons but schedules nothing: the parent's expiry arrives
  // through the link.
  auto ctx = std::make_shared<Context>(parent->deadline_, true);
  ctx->linkTo(parent);
  return ctx;
}

ContextPtr Context::withDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  // A parent that ends in 5 s makes a request for 10 s pointless, so no timer of its own is
  // needed.
  if (parent->deadline_ && *parent->deadline_ <= deadline) return withCancel(parent);
  // Allocated apart from its control block: the scheduler's weak reference keeps only that block
  // until the deadline (a connect limit's 30 s), not the whole context of a call long done.
  ContextPtr ctx(new Context(deadline, true));
  ctx->linkTo(parent);
  // If the parent had already ended, linkTo finished this context on the spot and there is nothing
  // to schedule.
  if (!ctx->done()) DeadlineScheduler::instance().schedule(deadline, ctx);
  return ctx;
}

ContextPtr Context::withTimeout(const ContextPtr& parent, Clock::duration limit) {
  return withDeadline(parent, Clock::now() + limit);
}

void Context::cancel() {
  if (cancellable_) finish(Error::cancelled());
}

void Context::finish(const Error& why) {
  std::vector<std::shared_ptr<Registration::Node>> callbacks;
  {
    std::lock_guard lock(mu_);
    // The first reason wins; a cancel after an expired deadline changes nothing.
    if (done_) return;
    done_ = true;
    err_ = why;
    // Taken out under the lock and run after it, so a callback can call done() or err() on this
    // context without a deadlock.
    callbacks.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& node : callbacks) {
    std::lock_guard lock(node->mu);
    auto fn = std::move(node->fn);
    node->fn = nullptr;
    // Empty when the registration was reset first.
    if (fn) fn(why);
  }
}

bool Context::done() const {
  std::lock_guard lock(mu_);
  return done_;
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

Context::Registration Context::addCallback(std::function<void(const Error&)> fn) {
  auto node = std::make_shared<Registration::Node>();
  node->fn = std::move(fn);
  std::optional<Error> already;
  {
    std::lock_guard lock(mu_);
    // Tested under the same lock that finish takes, so a callback is either in the list before
    // finish empties it or sees the end here; none is lost between.
    if (done_) {
      already = err_;
    } else {
      callbacks_.push_back(node);
    }
  }
  // On a context that has ended, the callback runs on the caller's thread before this returns, and
  // the empty registration has nothing to remove.
  if (already) {
    auto run = std::move(node->fn);
    node->fn = nullptr;
    run(*already);
    return {};
  }
  return Registration(weak_from_this(), std::move(node));
}

Context::Registration Context::onDone(std::function<void()> fn) {
  return addCallback([fn = std::move(fn)](const Error&) { fn(); });
}

bool Context::waitFor(Clock::duration limit) const {
  std::unique_lock lock(mu_);
  // Gives true at once if the context has already ended, and false when the limit passes first.
  return cv_.wait_for(lock, limit, [this] { return done_; });
}

void Context::wait() const {
  std::unique_lock lock(mu_);
  // Has no limit of its own: on the background context it would block forever.
  cv_.wait(lock, [this] { return done_; });
}

}  // namespace brisel
