#include "core/engine.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <sched.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "core/texts.hpp"

namespace brisel {

namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;
using AnyStrand = asio::strand<asio::any_io_executor>;

// Present on each loop of an engine: its handlers never overlap, and it knows the engine whose
// loops new work spreads over.
class EngineLoop : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit EngineLoop(asio::execution_context& owner) : service(owner) {}

  Engine* engine = nullptr;  // set as the loop is made, before its thread starts

 private:
  void shutdown() override {}
};

struct Sleep {
  explicit Sleep(AnyStrand s) : strand(s), timer(strand) {}
  AnyStrand strand;
  asio::steady_timer timer;
};

// Spawned with the caller's cancellation slot: Asio ends the wait when the caller is cancelled.
asio::awaitable<void> waitOnStrand(std::shared_ptr<Sleep> sleep, ContextPtr ctx) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto self = co_await asio::this_coro::cancellation_state;
  // Either end may have come before the wait started.
  if (ctx->done() || cancelled(self)) co_return;
  co_await sleep->timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

// The CPUs this process may run on (taskset, cgroup cpusets), not all the machine has: more
// threads than that only take turns on the same cores.
std::size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Shutdown is exposed so the engine can end every loop's work before any loop is destroyed: a
// handler dropped by one loop may own a socket registered with another.
class LoopContext : public asio::io_context {
 public:
  using io_context::io_context;
  using execution_context::shutdown;
};

struct Engine::Loop {
  // The concurrency hint 1 tells the loop a single thread runs it: it wakes no other.
  LoopContext io{1};
  asio::executor_work_guard<executor_type> work{io.get_executor()};
  std::thread thread;
};

namespace {

// How often the usable CPUs are looked up again while connections come: a system call at most
// this often, and a confinement is followed from the first connection after it.
constexpr auto kCpusLookedUpEvery = std::chrono::milliseconds(100);

// A handler that throws must not take its thread (and the process) down with it.
void runLoop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      fmt::print(stderr, core_texts::kEngineHandlerFailed, e.what());
    }
  }
}

}  // namespace

Engine::Engine(std::size_t threads) {
  // OpenSSL's exit-time cleanup must run after these threads end (it frees their per-thread
  // state), so OpenSSL registers it before the engine registers its own destruction.
  OPENSSL_init_ssl(0, nullptr);
  const std::size_t count = threads > 0 ? threads : usableCpus();
  // A single loop takes every turn whatever the CPUs: nothing to look up.
  followsCpus_ = threads == 0 && count > 1;
  turnTakers_ = count;
  loops_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& loop = loops_.emplace_back(std::make_unique<Loop>());
    asio::make_service<EngineLoop>(loop->io).engine = this;
  }
  for (auto& loop : loops_) loop->thread = std::thread([&io = loop->io] { runLoop(io); });
}

Engine::~Engine() {
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& loop : loops_) loop->thread.join();
  for (auto& loop : loops_) loop->io.shutdown();
}

Engine::executor_type Engine::get_executor() { return loops_.front()->io.get_executor(); }

Engine::executor_type Engine::nextExecutor() {
  if (followsCpus_) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto due = std::chrono::steady_clock::duration(kCpusLookedUpEvery).count();
    if (now - cpusLookedUpAt_.load(std::memory_order_relaxed) >= due) {
      cpusLookedUpAt_.store(now, std::memory_order_relaxed);
      turnTakers_.store(std::min(loops_.size(), usableCpus()), std::memory_order_relaxed);
    }
  }
  const auto turn = turn_.fetch_add(1, std::memory_order_relaxed);
  return loops_[turn % turnTakers_.load(std::memory_order_relaxed)]->io.get_executor();
}

bool isSerial(const asio::any_io_executor& executor) {
  if (executor.target<Strand>() || executor.target<AnyStrand>()) return true;
  const auto* plain = executor.target<Engine::executor_type>();
  return plain && asio::has_service<EngineLoop>(plain->context());
}

asio::any_io_executor serialExecutor(const asio::any_io_executor& executor) {
  if (isSerial(executor)) return executor;
  return asio::make_strand(executor);
}

asio::any_io_executor spreadExecutor(const asio::any_io_executor& executor) {
  const auto* plain = executor.target<Engine::executor_type>();
  if (plain && asio::has_service<EngineLoop>(plain->context())) {
    return asio::use_service<EngineLoop>(plain->context()).engine->nextExecutor();
  }
  return serialExecutor(executor);
}

}  // namespace brisel

namespace brisel {

asio::awaitable<Status> sleepFor(ContextPtr ctx, std::chrono::nanoseconds duration) {
  // The coroutine spawned below starts uncancelled, whatever its caller is.
  const auto caller = co_await asio::this_coro::cancellation_state;
  if (cancelled(caller)) co_return fail(Error::cancelled());
  const auto executor = co_await asio::this_coro::executor;
  auto sleep = std::make_shared<Sleep>(asio::make_strand(executor));
  sleep->timer.expires_after(duration);
  std::weak_ptr<Sleep> weak = sleep;
  auto wake = ctx->onDone([weak] {
    if (auto s = weak.lock()) asio::post(s->strand, [s] { s->timer.cancel(); });
  });
  auto op = waitOnStrand(sleep, ctx);
  co_await asio::co_spawn(sleep->strand, std::move(op), asio::use_awaitable);
  if (auto why = ctx->err()) co_return fail(*why);
  if (cancelled(caller)) co_return fail(Error::cancelled());
  co_return Status{};
}

}  // namespace brisel
