#include "webrtc/event_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace webrtc {
namespace {

// A control plane that keeps what is posted until the test runs or drops it.
struct ManualPlane {
  std::vector<std::function<void()>> pending;
  PostFunction Post() {
    return [this](std::function<void()> fn) { pending.push_back(std::move(fn)); };
  }
  void RunAll() {
    auto now = std::move(pending);
    pending.clear();
    for (auto& fn : now) fn();
  }
};

TEST(EventQueueTest, RunsEventsInOrderWithOneDrainPerBurst) {
  ManualPlane plane;
  auto queue = std::make_shared<EventQueue>(plane.Post());
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) queue->Post([&seen, i] { seen.push_back(i); });
  EXPECT_EQ(plane.pending.size(), 1u);
  EXPECT_TRUE(seen.empty()) << "posting never runs inline";
  plane.RunAll();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  queue->Post([&seen] { seen.push_back(3); });
  plane.RunAll();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

// The connection's observers own the queue and queued events capture the observers; a stopped
// control plane must not leave that cycle alive.
TEST(EventQueueTest, ADrainDroppedUnrunReleasesTheQueuedEvents) {
  struct Owner {
    std::shared_ptr<EventQueue> queue;
  };
  ManualPlane plane;
  std::weak_ptr<Owner> watch;
  {
    auto owner = std::make_shared<Owner>(std::make_shared<EventQueue>(plane.Post()));
    watch = owner;
    owner->queue->Post([owner] {});
  }
  ASSERT_FALSE(watch.expired());
  plane.pending.clear();
  EXPECT_TRUE(watch.expired());
}

TEST(EventQueueTest, PostingAfterADroppedDrainSchedulesAgain) {
  ManualPlane plane;
  auto queue = std::make_shared<EventQueue>(plane.Post());
  int runs = 0;
  queue->Post([&runs] { ++runs; });
  plane.pending.clear();
  queue->Post([&runs] { ++runs; });
  ASSERT_EQ(plane.pending.size(), 1u);
  plane.RunAll();
  EXPECT_EQ(runs, 1) << "the dropped event is gone, the new one runs";
}

}  // namespace
}  // namespace webrtc
