/*
 * Tests the one-shot Signal that coroutines await with a timeout: Wait yields false on timeout and
 * true once Fire has been called, including for waits begun after firing. The tests also check
 * that waiters are counted while suspended and drop out when woken, timed out or destroyed, and
 * that firing from another thread while waiters are still suspending wakes each of them.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "room/signal.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Spawns n waiters with the timeout; each stores its result in out[i] (1 true, 0 false).
// The result is taken in its own statement: g++ 12 without optimisation drops the store
// of a co_await placed inside ?:.
void SpawnWaiters(asio::io_context& io, const room::Signal& s, std::vector<int>& out,
                  std::chrono::steady_clock::duration timeout) {
  for (size_t i = 0; i < out.size(); ++i) {
    asio::co_spawn(
        io, [&s, &out, i, timeout]() -> asio::awaitable<void> {
          const bool fired = co_await s.Wait(timeout);
          out[i] = fired ? 1 : 0;
        },
        asio::detached);
  }
}

TEST(Signal, TimesOutWhenNotFired) {
  asio::io_context io;
  room::Signal s;
  std::vector<int> out(1, -1);
  SpawnWaiters(io, s, out, 30ms);
  io.run();
  EXPECT_EQ(out[0], 0);
  // A timed-out waiter removes itself from the list.
  EXPECT_EQ(s.WaiterCount(), 0u);
}

TEST(Signal, FiringWakesEveryWaiterOnce) {
  asio::io_context io;
  room::Signal s;
  std::vector<int> out(2000, -1);
  SpawnWaiters(io, s, out, 60s);
  // Let every waiter suspend, then fire twice.
  asio::post(io, [&] {
    asio::post(io, [&] {
      EXPECT_EQ(s.WaiterCount(), out.size());
      s.Fire();
      s.Fire();
    });
  });
  const auto start = std::chrono::steady_clock::now();
  io.run();
  // Finishing in under 30 s shows every waiter was woken by Fire rather than by its 60 s timeout;
  // the second Fire wakes no one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "woken, not timed out";
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), static_cast<long>(out.size()));
  EXPECT_EQ(s.WaiterCount(), 0u);
  EXPECT_TRUE(s.Fired());
}

TEST(Signal, WaitAfterFiringPassesAtOnce) {
  asio::io_context io;
  room::Signal s;
  s.Fire();
  std::vector<int> out(3, -1);
  // Even a zero timeout returns true once the signal has fired.
  SpawnWaiters(io, s, out, 0ms);
  io.run();
  EXPECT_EQ(out, (std::vector<int>{1, 1, 1}));
}

TEST(Signal, FireFromAnotherThreadRacingWithWaiters) {
  for (int round = 0; round < 20; ++round) {
    asio::io_context io;
    room::Signal s;
    std::vector<int> out(200, -1);
    SpawnWaiters(io, s, out, 60s);
    std::thread a([&] { io.run(); });
    std::thread b([&] { io.run(); });
    // The delay grows by 50 µs a round, up to 950 µs, so Fire lands before, during and after the
    // waiters suspend on the two run threads; both run calls return only when all 200 waiters have
    // finished.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
    s.Fire();
    a.join();
    b.join();
    ASSERT_EQ(std::count(out.begin(), out.end(), 1), static_cast<long>(out.size())) << "round " << round;
  }
}

TEST(Signal, DestroyedWaiterLeavesNoDanglingEntry) {
  room::Signal s;
  {
    asio::io_context io;
    std::vector<int> out(5, -1);
    SpawnWaiters(io, s, out, 60s);
    // run_for gives the waiters time to suspend; destroying the io_context then destroys their
    // frames, which must unregister so the later Fire touches no freed waiter.
    io.run_for(20ms);
    EXPECT_EQ(s.WaiterCount(), 5u);
  }  // the io_context destroys the suspended waiters
  EXPECT_EQ(s.WaiterCount(), 0u);
  s.Fire();
}

}  // namespace
