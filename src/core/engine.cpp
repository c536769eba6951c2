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

// Present on the io_context of an engine that runs a single thread: its handlers never overlap.
class SingleThreaded : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit SingleThreaded(asio::execution_context& owner) : service(owner) {}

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

// The CPUs this process may run on (taskset, cgroup cpusets), not all the machine has: more
// threads than that only take turns on the same cores, paying a context switch per hand-over.
std::size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// The thread count doubles as the io_context's concurrency hint: with one thread it skips the
// locking and cross-thread wake-ups a pool needs.
Engine::Engine()
    : threadCount_(usableCpus()), io_(static_cast<int>(threadCount_)), work_(io_.get_executor()) {
  // OpenSSL's exit-time cleanup must run after these threads end (it frees their per-thread
  // state), so OpenSSL registers it before the engine registers its own destruction.
  OPENSSL_init_ssl(0, nullptr);
  if (threadCount_ == 1) asio::make_service<SingleThreaded>(io_);
  threads_.reserve(threadCount_);
  for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { run(); });
}

// A handler that throws must not take its thread (and the process) down with it.
void Engine::run() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      fmt::print(stderr, core_texts::kEngineHandlerFailed, e.what());
    }
  }
}

Engine::~Engine() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

bool isSerial(const asio::any_io_executor& executor) {
  if (executor.target<Strand>() || executor.target<AnyStrand>()) return true;
  const auto* plain = executor.target<Engine::executor_type>();
  return plain && asio::has_service<SingleThreaded>(plain->context());
}

asio::any_io_executor serialExecutor(const asio::any_io_executor& executor) {
  if (isSerial(executor)) return executor;
  return asio::make_strand(executor);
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
