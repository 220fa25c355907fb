#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "helpers.hpp"
#include "webrtc/interceptor/statistics.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

// Counters are written on the connection's worker and read elsewhere (a benchmark, a
// metrics scrape); run under ThreadSanitizer this shows the reads need no lock.
TEST(StatisticsThreads, CountersReadWhileTheWorkerWrites) {
  RecordingOutput out;
  StatisticsCollector stats(Context(out));
  stats.BindRemoteStream(VideoStream(10), T0());
  const InboundStats* in = stats.Inbound(10);
  std::atomic<bool> done{false};
  uint64_t lastSeen = 0;
  bool monotonic = true;
  std::thread reader([&] {
    while (!done.load()) {
      const uint64_t v = in->packets.Get();
      monotonic = monotonic && v >= lastSeen;
      lastSeen = v;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const Bytes b = Rtp(10, uint16_t(i));
    stats.OnIncomingRTP(View(b), Ms(i));
  }
  done = true;
  reader.join();
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(in->packets.Get(), 20000u);
}

}  // namespace
}  // namespace webrtc::interceptor
