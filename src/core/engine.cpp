#include "core/engine.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "core/http_texts.hpp"

namespace brisel {

namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

struct Sleep {
  explicit Sleep(Strand s) : strand(s), timer(strand) {}
  Strand strand;
  asio::steady_timer timer;
};

asio::awaitable<void> waitOnStrand(std::shared_ptr<Sleep> sleep, ContextPtr ctx) {
  if (ctx->done()) co_return;  // its cancel may have run before the wait started
  co_await sleep->timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

Engine::Engine() : work_(io_.get_executor()) {
  // OpenSSL's exit-time cleanup must run after these threads end (it frees their per-thread
  // state), so OpenSSL registers it before the engine registers its own destruction.
  OPENSSL_init_ssl(0, nullptr);
  const std::size_t count = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

// A handler that throws must not take its thread (and the process) down with it.
void Engine::run() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      fmt::print(stderr, fmt::runtime(http::texts::kEngineHandlerFailed), e.what());
    }
  }
}

Engine::~Engine() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

Engine& engine() {
  static Engine instance;
  return instance;
}

}  // namespace brisel

namespace brisel {

asio::awaitable<Status> sleepFor(ContextPtr ctx, std::chrono::nanoseconds duration) {
  auto sleep = std::make_shared<Sleep>(asio::make_strand(engine().context()));
  sleep->timer.expires_after(duration);
  std::weak_ptr<Sleep> weak = sleep;
  auto wake = ctx->onDone([weak] {
    if (auto s = weak.lock()) asio::post(s->strand, [s] { s->timer.cancel(); });
  });
  auto op = waitOnStrand(sleep, ctx);
  co_await asio::co_spawn(sleep->strand, std::move(op), asio::use_awaitable);
  if (auto why = ctx->err()) co_return fail(*why);
  co_return Status{};
}

}  // namespace brisel
