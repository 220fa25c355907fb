/*
 * Tests how SampleNumbering gives each outgoing frame its first RTP sequence number and timestamp.
 * Sequence numbers move by the previous frame's packet count plus the frames dropped before this
 * one. Timestamps move by the previous frame's duration, plus one duration for each dropped frame,
 * converted to ticks at the given rate. The fractional tick is carried forward and never lost.
 * Each Next returns the numbers for the frame passed in, so that frame's duration only moves the
 * frames after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "webrtc/codec/sample_numbering.hpp"

namespace webrtc::codec {
namespace {

using std::chrono::nanoseconds;

TEST(SampleNumbering, Sequences) {
  struct Frame {
    int64_t durationNs;
    uint16_t dropped;
    uint32_t rate;
    size_t packets;
    uint16_t wantSeq;
    uint32_t wantTs;
  };
  struct Case {
    std::string name;
    uint16_t seq;
    uint32_t ts;
    std::vector<Frame> frames;
  };
  // In the wrap case, 65534 + 2 packets + 1 dropped gives 65537, which is 1 mod 2^16. The
  // timestamp is 4294966000 + 2 × 2999.99997 ticks, truncated to 4294971999, which is 4703 mod
  // 2^32. In the sub-tick case, 5000 ns at 90 kHz is 0.45 ticks, so the running total first
  // reaches a whole tick (1.35) at the fourth frame.
  const Case cases[] = {
      // 33,333,333 ns at 90 kHz is 2999.99997 ticks: 2999 with 0.99997 carried, then the
      // carry tops the next two up to 3000 each.
      {"fractional ticks carry over", 100, 1000,
       {{33'333'333, 0, 90000, 3, 100, 1000},
        {33'333'333, 0, 90000, 3, 103, 3999},
        {33'333'333, 0, 90000, 3, 106, 6999},
        {33'333'333, 0, 90000, 1, 109, 9999}}},
      // Two lost before frame 2: the sequence skips 2 and time moves 2 durations first.
      {"dropped before moves sequence and time", 10, 0,
       {{33'333'333, 0, 90000, 2, 10, 0},
        {33'333'333, 2, 90000, 2, 14, 8999},  // 2999 + 2 × 2999.99997 + 0.99997 carry
        {33'333'333, 0, 90000, 1, 16, 11999}}},
      {"whole ticks at 48 kHz", 0, 0, {{20'000'000, 0, 48000, 1, 0, 0}, {20'000'000, 0, 48000, 1, 1, 960}, {20'000'000, 3, 48000, 1, 5, 4800}}},
      {"zero and negative durations move no time", 7, 500,
       {{0, 0, 90000, 1, 7, 500}, {-5, 1, 90000, 1, 9, 500}, {1'000'000, 0, 90000, 1, 10, 500}, {1'000'000, 0, 90000, 1, 11, 590}}},
      {"sequence and timestamp wrap", 65534, 4294966000u,
       {{33'333'333, 0, 90000, 2, 65534, 4294966000u}, {33'333'333, 1, 90000, 1, 1, 4703}}},
      // Sub-tick durations add up instead of vanishing.
      {"sub-tick durations accumulate", 0, 0,
       {{5'000, 0, 90000, 1, 0, 0}, {5'000, 0, 90000, 1, 1, 0}, {5'000, 0, 90000, 1, 2, 0}, {5'000, 0, 90000, 1, 3, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleNumbering n(c.seq, c.ts);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const auto& f = c.frames[i];
      // The arguments are the frame's duration, the frames dropped before it, the clock rate and
      // the number of packets the frame takes.
      const auto st = n.Next(nanoseconds(f.durationNs), f.dropped, f.rate, f.packets);
      EXPECT_EQ(st.firstSequence, f.wantSeq) << "frame " << i;
      EXPECT_EQ(st.timestamp, f.wantTs) << "frame " << i;
    }
  }
}

// Truncating each frame separately would give 108000 × 2999 = 323,892,000 ticks, 107,996 short;
// the carried remainder prevents that drift.
TEST(SampleNumbering, NoDriftOverAnHour) {
  // 108000 frames of 33,333,333 ns: 3,599,999,964,000 ns, i.e. exactly 323,999,996 ticks.
  SampleNumbering n(0, 0);
  for (int i = 0; i < 108000; ++i) n.Next(nanoseconds(33'333'333), 0, 90000, 1);
  const auto st = n.Next(nanoseconds(33'333'333), 0, 90000, 1);
  EXPECT_EQ(st.timestamp, 323'999'996u);
  // 108000 wraps mod 65536 to 42464.
  EXPECT_EQ(st.firstSequence, uint16_t(108000));
}

TEST(SampleNumbering, HugeValuesDoNotOverflow) {
  SampleNumbering n(0, 0);
  // An hour, 65535 times, at the largest clock rate: 128-bit arithmetic, result mod 2^32.
  n.Next(nanoseconds(3'600'000'000'000), 65535, 4294967295u, 1);
  // This call only reads the position the first call left; its own 1 ns would move later frames
  // only.
  const auto st = n.Next(nanoseconds(1), 0, 1, 1);
  const unsigned __int128 ticks = (unsigned __int128)3'600'000'000'000 * 65535 * 4294967295u / 1'000'000'000;
  const unsigned __int128 after = (unsigned __int128)3'600'000'000'000 * 65536 * 4294967295u / 1'000'000'000;
  EXPECT_EQ(st.timestamp, uint32_t(after));
  // The 65535 dropped frames plus the frame itself make 65536 durations; the inequality shows that
  // counting only 65535 would land elsewhere.
  EXPECT_NE(uint32_t(ticks), uint32_t(after));
}

}  // namespace
}  // namespace webrtc::codec
