#include "core/gate.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

namespace brisel {
namespace {

namespace asio = boost::asio;

// One holder: enters the gate, notes when it got in (or why not) and keeps its pass until let go.
struct Holder {
  std::string name;
  std::vector<std::string>* entered;
  std::optional<Gate::Pass> pass;
  std::optional<Error> refused;
};

asio::awaitable<void> hold(Gate& gate, Holder& holder) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto pass = co_await gate.enter();
  if (!pass) {
    holder.refused = pass.error();
    co_return;
  }
  holder.entered->push_back(holder.name);
  holder.pass = std::move(*pass);
}

struct GateRun {
  explicit GateRun(std::size_t limit) : gate(limit) {}

  Holder& start(std::string name, asio::cancellation_signal* signal = nullptr) {
    auto& holder = holders.emplace_back(Holder{std::move(name), &entered, {}, {}});
    auto op = hold(gate, holder);
    if (signal) {
      asio::co_spawn(io, std::move(op), asio::bind_cancellation_slot(signal->slot(), asio::detached));
    } else {
      asio::co_spawn(io, std::move(op), asio::detached);
    }
    settle();
    return holder;
  }
  void letGo(Holder& holder) {
    holder.pass.reset();
    settle();
  }
  // Runs what is ready; a loop out of work stops and must be restarted.
  void settle() {
    io.restart();
    io.poll();
  }

  asio::io_context io;
  Gate gate;
  std::vector<std::string> entered;
  std::deque<Holder> holders;
};

TEST(Gate, LetsTheLimitInAndTheRestInTurnAsHoldersLeave) {
  GateRun run(2);
  auto& a = run.start("a");
  auto& b = run.start("b");
  run.start("c");
  run.start("d");
  EXPECT_EQ(run.entered, (std::vector<std::string>{"a", "b"}));

  run.letGo(b);
  EXPECT_EQ(run.entered, (std::vector<std::string>{"a", "b", "c"}));
  run.letGo(a);
  EXPECT_EQ(run.entered, (std::vector<std::string>{"a", "b", "c", "d"}));

  // Everyone gone, the whole limit is free again.
  for (auto& holder : run.holders) holder.pass.reset();
  run.start("e");
  run.start("f");
  EXPECT_EQ(run.entered.size(), 6u);
}

// A waiter whose client went away gives up its turn; the place goes to the one behind it, and a
// pass moved elsewhere still holds its place.
TEST(Gate, ACancelledWaiterLeavesTheQueue) {
  GateRun run(1);
  auto& a = run.start("a");
  asio::cancellation_signal signal;
  auto& b = run.start("b", &signal);
  run.start("c");

  signal.emit(asio::cancellation_type::terminal);
  run.settle();
  ASSERT_TRUE(b.refused);
  EXPECT_TRUE(b.refused->is(ErrorKind::cancelled));

  Gate::Pass moved = std::move(*a.pass);
  a.pass.reset();
  run.settle();
  EXPECT_EQ(run.entered, (std::vector<std::string>{"a"}));
  moved = Gate::Pass();
  run.settle();
  EXPECT_EQ(run.entered, (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace brisel
