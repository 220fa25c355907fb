#include "webrtc/sample_numbering.hpp"

#include <gtest/gtest.h>

namespace webrtc {
namespace {

using std::chrono::nanoseconds;

struct Step {
  int64_t durationNs;
  uint16_t dropped;
  size_t packets;
  uint16_t wantSeq;
  uint32_t wantTs;
};

struct Case {
  const char* name;
  uint32_t clockRate;
  uint16_t firstSeq;
  uint32_t firstTs;
  std::vector<Step> steps;
};

TEST(SampleNumbering, FollowsDurationsDropsAndWraps) {
  const Case cases[] = {
      // 1/30 s at 90 kHz is 2999.9999 ticks: the fraction is carried, so three frames make 9000.
      {"carry", 90000, 100, 0,
       {{33'333'333, 0, 3, 100, 0}, {33'333'333, 0, 1, 103, 2999}, {33'333'333, 0, 2, 104, 5999},
        {33'333'333, 0, 1, 106, 8999}}},
      // Lost packets before a frame skip sequence numbers and one duration each.
      {"drops", 90000, 10, 1000, {{10'000'000, 0, 2, 10, 1000}, {10'000'000, 3, 1, 15, 1000 + 900 + 2700}}},
      {"wrap", 90000, 65534, 0xFFFFFF00u, {{10'000'000, 0, 3, 65534, 0xFFFFFF00u}, {10'000'000, 0, 1, 1, 0xFFFFFF00u + 900}}},
      {"audio rate", 48000, 0, 0, {{20'000'000, 0, 1, 0, 0}, {20'000'000, 0, 1, 1, 960}}},
      // A non-positive duration does not move the clock.
      {"zero duration", 90000, 5, 50, {{0, 0, 1, 5, 50}, {-5, 2, 1, 8, 50}}},
  };
  for (const Case& c : cases) {
    SampleNumbering n(c.clockRate, c.firstSeq, c.firstTs);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const auto f = n.Next(nanoseconds(s.durationNs), s.dropped, s.packets);
      EXPECT_EQ(f.firstSequence, s.wantSeq) << c.name << " step " << i;
      EXPECT_EQ(f.timestamp, s.wantTs) << c.name << " step " << i;
    }
  }
}

}  // namespace
}  // namespace webrtc
