/*
 * Tests receive statistics, the RTCP receiver and sender reporters, and NTP conversions.
 * ReceiveStatistics is fed sequence numbers, then checked for cumulative loss, the extended
 * highest number, and the 8-bit fraction lost, which TakeFractionLost resets for each interval.
 * Jitter is compared with the same interarrival estimator computed alongside in the test.
 * ReceiverReporter tests check report blocks, LSR and DLSR, splitting past 31 blocks, and 24-bit
 * loss saturation; SenderReporter checks counts and the RTP/NTP timestamp pair.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "helpers.hpp"
#include "webrtc/interceptor/ntp.hpp"
#include "webrtc/interceptor/receive_statistics.hpp"
#include "webrtc/interceptor/receiver_report.hpp"
#include "webrtc/interceptor/sender_report.hpp"
#include "webrtc/rtp/rtcp_report.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

TEST(ReceiveStatistics, LossAndExtendedHighestTable) {
  struct Case {
    std::string name;
    std::vector<uint16_t> seqs;
    int64_t cumulativeLost;
    uint32_t extendedHighest;
    uint8_t fraction;
  };
  // Fraction is lost times 256 over expected, truncated. One lost of ten gives 25. The wrap case
  // gives 51 (five expected, one lost) and extended highest 0x10002, one cycle plus 2. The
  // half-lost case gives 109 (seven expected, three lost). Duplicates drive loss negative while
  // fraction stays 0, and a late 9 below the first number counts as no loss.
  const Case cases[] = {
      {"in order", {1, 2, 3, 4}, 0, 4, 0},
      {"one lost of ten", {1, 2, 3, 4, 6, 7, 8, 9, 10}, 1, 10, 25},
      {"reordered, none lost", {1, 3, 2, 4}, 0, 4, 0},
      {"wrap", {65534, 65535, 0, 2}, 1, 0x10002, 51},
      {"duplicates make loss negative", {1, 2, 2, 3}, -1, 3, 0},
      {"late packet from before the first", {10, 11, 9}, 0, 11, 0},
      {"half lost", {0, 2, 4, 6}, 3, 6, 109},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveStatistics s(90000);
    for (uint16_t seq : c.seqs) s.OnPacket(seq, 0, T0());
    EXPECT_EQ(s.CumulativeLost(), c.cumulativeLost);
    EXPECT_EQ(s.ExtendedHighest(), c.extendedHighest);
    EXPECT_EQ(s.TakeFractionLost(), c.fraction);
    EXPECT_EQ(s.TakeFractionLost(), 0) << "a new interval starts empty";
  }
}

TEST(ReceiveStatistics, FractionIsPerInterval) {
  ReceiveStatistics s(90000);
  for (uint16_t seq = 0; seq < 100; ++seq) s.OnPacket(seq, 0, T0());
  EXPECT_EQ(s.TakeFractionLost(), 0);
  // Expected runs 100 to 198, 99 numbers, with 50 received; 49 × 256 / 99 truncates to 126.
  for (uint16_t seq = 100; seq < 200; seq += 2) s.OnPacket(seq, 0, T0());  // every other one lost
  EXPECT_EQ(s.TakeFractionLost(), 126);  // 49 lost of 99 expected
}

TEST(ReceiveStatistics, JitterFollowsTheRfcEstimator) {
  // 20 ms frames at 90 kHz whose arrival wobbles by a known pattern.
  const int wobble_ms[] = {0, 5, -3, 12, 0, 7, -6, 2, 30, 0, 1, -1, 4, 8, 0, 3};
  ReceiveStatistics s(90000);
  // Reference estimate: transit is arrival in 90 kHz ticks minus the RTP timestamp, and after the
  // first packet J moves by one sixteenth of the gap between |transit difference| and J.
  double ref = 0;
  double last_transit = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t ts = uint32_t(1000 + i * 1800);
    const int64_t arrival_ms = 20 * i + wobble_ms[i];
    s.OnPacket(uint16_t(i), ts, Ms(arrival_ms));
    const double transit = (double(Ms(arrival_ms).time_since_epoch().count()) * 90000 / 1e9) - ts;
    if (i > 0) ref += (std::fabs(transit - last_transit) - ref) / 16;
    last_transit = transit;
  }
  // Up to 2 ticks of difference from the reference is accepted; the 30 ms wobble keeps the
  // estimate above 100 ticks.
  EXPECT_NEAR(double(s.Jitter()), ref, 2.0);
  EXPECT_GT(s.Jitter(), 100u);
}

TEST(ReceiveStatistics, TimestampWrapIsNotJitter) {
  ReceiveStatistics s(90000);
  // Timestamps start near the 32-bit limit and wrap after about seven packets. Steady 20 ms
  // spacing keeps jitter at most 1 only if the wrap counts as forward progress.
  for (int i = 0; i < 10; ++i) s.OnPacket(uint16_t(i), uint32_t(0xffffd000u + uint32_t(i) * 1800), Ms(20 * i));
  EXPECT_LE(s.Jitter(), 1u);
}

// SSRC 10 receives 1, 2, 3 and 5: one of five lost, fraction 51. SSRC 30 receives nothing and gets
// no block. The SR at 250 ms gives LSR as the middle 32 bits of its NTP value. DLSR is the 750 ms
// until the report in 1/65536 s units, 0.75 × 65536 = 0xc000. Audio had no SR, so both fields are
// 0.
TEST(ReceiverReporter, ReportsEachStreamWithLsrAndDlsr) {
  RecordingOutput out;
  ReceiverReporter rr(Context(out, 0xabc), {});
  rr.BindRemoteStream(VideoStream(10), T0());
  rr.BindRemoteStream(AudioStream(20), T0());
  rr.BindRemoteStream(VideoStream(30), T0());  // nothing received: not reported
  for (uint16_t seq : {1, 2, 3, 5}) {
    const Bytes b = Rtp(10, seq);
    rr.OnIncomingRTP(View(b), Ms(seq));
  }
  const Bytes a = Rtp(20, 9);
  rr.OnIncomingRTP(View(a), Ms(10));

  rtcp::SenderReport sr;
  sr.sender_ssrc = 10;
  sr.ntp_timestamp = 0x1122334455667788ULL;
  Bytes srBytes(sr.Size());
  sr.Serialize(srBytes);
  CompoundRTCP c;
  ParseCompound(srBytes, c);
  rr.OnIncomingRTCP(c, Ms(250));

  // The report interval is one second from T0, so nothing is written at 999 ms.
  rr.OnTick(Ms(999));
  EXPECT_TRUE(out.rtcp.empty());
  rr.OnTick(Ms(1000));
  ASSERT_EQ(out.rtcp.size(), 1u);
  const auto parsed = out.Parsed(0);
  ASSERT_EQ(parsed.receiverReports.size(), 1u);
  const auto& report = parsed.receiverReports[0];
  EXPECT_EQ(report.sender_ssrc, 0xabcu);
  ASSERT_EQ(report.report_blocks.size(), 2u);
  const auto& v = report.report_blocks[0];
  EXPECT_EQ(v.ssrc, 10u);
  EXPECT_EQ(v.cumulative_lost, 1);
  EXPECT_EQ(v.fraction_lost, 51);  // 1 of 5
  EXPECT_EQ(v.extended_highest_seq, 5u);
  EXPECT_EQ(v.last_sr, 0x33445566u);
  EXPECT_EQ(v.delay_since_last_sr, 0xc000u);  // 0.75 s
  const auto& au = report.report_blocks[1];
  EXPECT_EQ(au.ssrc, 20u);
  EXPECT_EQ(au.last_sr, 0u);
  EXPECT_EQ(au.delay_since_last_sr, 0u);
}

// Forty streams with one packet each need 40 blocks. They are split 31 and 9 into two receiver
// reports within a single compound write.
TEST(ReceiverReporter, MoreThan31StreamsSplitIntoSeveralReports) {
  RecordingOutput out;
  ReceiverReporter rr(Context(out), {});
  for (uint32_t ssrc = 1; ssrc <= 40; ++ssrc) {
    rr.BindRemoteStream(AudioStream(ssrc), T0());
    const Bytes b = Rtp(ssrc, 1);
    rr.OnIncomingRTP(View(b), T0());
  }
  rr.OnTick(Ms(1000));
  ASSERT_EQ(out.rtcp.size(), 1u);
  const auto parsed = out.Parsed(0);
  ASSERT_EQ(parsed.receiverReports.size(), 2u);
  EXPECT_EQ(parsed.receiverReports[0].report_blocks.size(), 31u);
  EXPECT_EQ(parsed.receiverReports[1].report_blocks.size(), 9u);
}

TEST(ReceiverReporter, CumulativeLossSaturatesAt24Bits) {
  RecordingOutput out;
  ReceiverReporter rr(Context(out), {});
  rr.BindRemoteStream(VideoStream(10), T0());
  // 200 jumps of 30000 lose about six million packets, more than 24 signed bits hold.
  uint16_t seq = 0;
  // Each 30000 step is under half the sequence space, so it is taken as forward progress with
  // 29999 losses. The total soon exceeds the field, and the block carries the clamped 0x7fffff.
  for (int i = 0; i < 600; ++i) {
    const Bytes b = Rtp(10, seq);
    rr.OnIncomingRTP(View(b), T0());
    seq = uint16_t(seq + 30000);
  }
  rr.OnTick(Ms(1000));
  const auto parsed = out.Parsed(0);
  EXPECT_EQ(parsed.receiverReports.at(0).report_blocks.at(0).cumulative_lost, 0x7fffff);
}

TEST(SenderReporter, CountsAndTimestampPair) {
  RecordingOutput out;
  ChainContext ctx = Context(out);
  ctx.wallOffset = {};  // the monotonic clock is the wall clock: T0 is 01:00:00 1970
  SenderReporter sr(ctx, {});
  sr.BindLocalStream(VideoStream(77), T0());
  sr.BindLocalStream(AudioStream(88), T0());  // sends nothing: no report
  for (int i = 0; i < 10; ++i) {
    RtpSpec packet;
    packet.ssrc = 77;
    packet.seq = uint16_t(i);
    packet.timestamp = uint32_t(0xfffff000u + 9000u * uint32_t(i));  // wraps on the way
    packet.payloadSize = 100 + size_t(i);
    Bytes b = BuildRtp(packet);
    OutgoingRTP o{b, b.size(), View(b)};
    sr.OnOutgoingRTP(o, Ms(100 * i));
  }
  sr.OnTick(Ms(1000));
  ASSERT_EQ(out.rtcp.size(), 1u);
  const auto parsed = out.Parsed(0);
  ASSERT_EQ(parsed.senderReports.size(), 1u);
  const auto& r = parsed.senderReports[0];
  EXPECT_EQ(r.sender_ssrc, 77u);
  EXPECT_EQ(r.packet_count, 10u);
  // Octets count payload bytes only: 100 through 109 sum to 1045.
  EXPECT_EQ(r.octet_count, 1045u);
  // Last packet at 900 ms with 0xfffff000 + 81000; 100 ms later is 9000 ticks on.
  EXPECT_EQ(r.rtp_timestamp, uint32_t(0xfffff000u + 90000u));
  // T0 is one hour after the epoch and the report is at 1000 ms, so seconds are 3601 plus the
  // epoch delta, with zero fraction.
  EXPECT_EQ(r.ntp_timestamp >> 32, 3601u + kNtpUnixEpochDelta);
  EXPECT_EQ(uint32_t(r.ntp_timestamp), 0u);
}

// Compact NTP is 16.16 fixed-point seconds. 500 ms is 0x8000; negative durations clamp to 0; a
// year saturates at UINT32_MAX; 0x18000 is 1.5 s. With a zero offset, 250 ms gives seconds equal
// to the epoch delta and fraction 0.25 × 2^32.
TEST(Ntp, CompactDurations) {
  EXPECT_EQ(ToCompactNtpDuration(std::chrono::milliseconds(500)), 0x8000u);
  EXPECT_EQ(ToCompactNtpDuration(std::chrono::milliseconds(-5)), 0u);
  EXPECT_EQ(ToCompactNtpDuration(std::chrono::hours(24 * 365)), UINT32_MAX);
  EXPECT_EQ(FromCompactNtpDuration(0x18000u), std::chrono::milliseconds(1500));
  EXPECT_EQ(ToNtp(Time{} + std::chrono::milliseconds(250), {}), (kNtpUnixEpochDelta << 32) | 0x40000000u);
}

}  // namespace
}  // namespace webrtc::interceptor
