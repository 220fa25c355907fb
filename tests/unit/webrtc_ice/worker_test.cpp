#include "webrtc/ice/worker.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

namespace webrtc::ice {
namespace {

TEST(WorkerTest, RunsPostedWorkInOrderOnItsThreadAndDrainsOnStop) {
  Worker worker("test-worker");
  std::vector<int> order;  // touched only on the worker
  std::promise<bool> onWorker;
  ASSERT_TRUE(worker.Post([&] {
    onWorker.set_value(worker.IsCurrent() &&
                       g_main_context_get_thread_default() == worker.Context());
  }));
  EXPECT_TRUE(onWorker.get_future().get());
  EXPECT_FALSE(worker.IsCurrent());

  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(worker.Post([&order, i] { order.push_back(i); }));
  }
  worker.Stop();  // returns once everything queued has run
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(worker.Post([] {}));
  worker.Stop();
}

TEST(WorkerTest, DiscardsWorkPostedByWorkThatRunsAfterStop) {
  int ran = 0;
  {
    Worker worker;
    worker.Post([&] {
      ++ran;
      worker.Post([&] { ++ran; });  // refused once stopping; freed with the context
    });
  }
  EXPECT_GE(ran, 1);
  EXPECT_LE(ran, 2);
}

// One timer for every ticker: they all run each round, may remove themselves or others from
// inside, and a ticker added during a round starts with the next one.
TEST(WorkerTest, TickersShareOneTimerAndMayChangeTheListWhileTicking) {
  using namespace std::chrono_literals;
  Worker worker;
  struct Counts {
    int steady = 0, selfRemoving = 0, removedByOther = 0, late = 0;
  } counts;  // worker only until the final read
  Worker::TickerId selfId = 0, otherId = 0;
  std::promise<void> done;
  worker.Post([&] {
    worker.AddTicker([&] {
      if (++counts.steady == 5) {
        worker.RemoveTicker(otherId);
        worker.AddTicker([&] { ++counts.late; });
      }
      if (counts.steady == 8) done.set_value();
    });
    selfId = worker.AddTicker([&] {
      ++counts.selfRemoving;
      worker.RemoveTicker(selfId);
    });
    otherId = worker.AddTicker([&] { ++counts.removedByOther; });
  });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  std::promise<Counts> seen;
  worker.Post([&] { seen.set_value(counts); });
  const Counts c = seen.get_future().get();
  EXPECT_GE(c.steady, 8);
  EXPECT_EQ(c.selfRemoving, 1);
  EXPECT_EQ(c.removedByOther, 4) << "removed during the fifth round, before its own turn";
  EXPECT_EQ(c.late, c.steady - 5) << "starts the round after it was added";
}

// A paced worker lets a datagram that arrives just after a wake-up wait out the interval, while
// posted work ends the wait at once and ticks still come.
TEST(WorkerTest, PacedWorkerHoldsBackReadinessButNotPostedWork) {
  using namespace std::chrono;
  constexpr auto kInterval = 400ms;
  // One descriptor's worth is the whole interval.
  Worker worker("paced", WakePacing{kInterval, kInterval});
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  base::UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

  struct Readable {
    int fd;
    std::promise<steady_clock::time_point> at;
  } readable{readEnd.Get(), {}};
  GSource* source = g_unix_fd_source_new(readable.fd, G_IO_IN);
  g_source_set_callback(
      source, reinterpret_cast<GSourceFunc>(+[](gint fd, GIOCondition, gpointer data) -> gboolean {
        char byte;
        while (::read(fd, &byte, 1) == 1) {
        }
        static_cast<Readable*>(data)->at.set_value(steady_clock::now());
        return G_SOURCE_REMOVE;
      }),
      &readable, nullptr);
  g_source_attach(source, worker.Context());
  g_source_unref(source);

  std::promise<steady_clock::time_point> first, second, third;
  ASSERT_TRUE(worker.Post([&] { first.set_value(steady_clock::now()); }));
  const auto woke = first.get_future().get();
  std::this_thread::sleep_for(20ms);  // the worker waits again
  ASSERT_EQ(::write(writeEnd.Get(), "x", 1), 1);
  EXPECT_GE(readable.at.get_future().get() - woke, kInterval / 2) << "readiness waits out the interval";

  ASSERT_TRUE(worker.Post([&] { second.set_value(steady_clock::now()); }));
  (void)second.get_future().get();
  std::this_thread::sleep_for(20ms);
  const auto posted = steady_clock::now();
  ASSERT_TRUE(worker.Post([&] { third.set_value(steady_clock::now()); }));
  EXPECT_LT(third.get_future().get() - posted, kInterval / 2) << "posted work is not held back";

  std::promise<void> ticked;
  worker.Post([&] {
    worker.AddTicker([&, n = 0]() mutable {
      if (++n == 3) ticked.set_value();
    });
  });
  EXPECT_EQ(ticked.get_future().wait_for(5s), std::future_status::ready);
  worker.Stop();
}

}  // namespace
}  // namespace webrtc::ice
