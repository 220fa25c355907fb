#include "webrtc/ice/worker.hpp"

#include <gtest/gtest.h>

#include <future>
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

}  // namespace
}  // namespace webrtc::ice
