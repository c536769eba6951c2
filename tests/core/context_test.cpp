/*
 * Checks how a context ends, by cancel, by deadline or through its parent, and what happens to
 * onDone callbacks around that moment. An end passes down to descendants and not up. The
 * registration that onDone returns keeps the callback in place, so the tests hold it in a variable
 * or destroy it on purpose.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/context.hpp"

namespace brisel {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancellingAParentEndsItsChildrenAndRunsCallbacksOnce) {
  auto parent = Context::withCancel(Context::background());
  auto child = Context::withCancel(parent);
  auto grandchild = Context::withTimeout(child, 1h);
  std::atomic<int> calls = 0;
  auto reg = grandchild->onDone([&] { ++calls; });
  parent->cancel();
  // The second cancel must change nothing: calls stays at 1.
  parent->cancel();
  EXPECT_TRUE(child->done());
  EXPECT_TRUE(grandchild->done());
  ASSERT_TRUE(grandchild->err());
  // The one-hour timeout has not passed, so the error is the parent's cancellation.
  EXPECT_TRUE(grandchild->err()->is(ErrorKind::cancelled));
  EXPECT_EQ(calls.load(), 1);
}

TEST(Context, ChildEndingLeavesParentRunning) {
  auto parent = Context::withCancel(Context::background());
  auto child = Context::withCancel(parent);
  child->cancel();
  EXPECT_FALSE(parent->done());
  EXPECT_FALSE(Context::background()->done());
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto ctx = Context::withTimeout(Context::background(), 20ms);
  ctx->wait();
  ASSERT_TRUE(ctx->err());
  EXPECT_TRUE(ctx->err()->is(ErrorKind::deadline_exceeded));
  EXPECT_EQ(ctx->err()->message(), "context deadline exceeded");
}

TEST(Context, ChildKeepsTheEarlierDeadline) {
  auto parent = Context::withTimeout(Context::background(), 1s);
  auto child = Context::withTimeout(parent, 1h);
  EXPECT_EQ(child->deadline(), parent->deadline());
}

TEST(Context, CallbackOnEndedContextRunsAtOnceAndRemovedCallbackNever) {
  auto ctx = Context::withCancel(Context::background());
  bool removedRan = false;
  {
    // The registration dies with this block, which removes the callback before the cancel.
    auto reg = ctx->onDone([&] { removedRan = true; });
  }
  ctx->cancel();
  EXPECT_FALSE(removedRan);
  bool ran = false;
  auto reg = ctx->onDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Context, RegistrationWaitsForARunningCallback) {
  auto ctx = Context::withCancel(Context::background());
  std::atomic<bool> entered = false, finished = false;
  auto reg = std::make_unique<Context::Registration>(ctx->onDone([&] {
    entered = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread canceller([&] { ctx->cancel(); });
  while (!entered) std::this_thread::yield();
  // Must block until the callback on the other thread returns; otherwise finished would still be
  // false during the 50 ms sleep.
  reg.reset();
  EXPECT_TRUE(finished.load());
  canceller.join();
}

}  // namespace
}  // namespace brisel
