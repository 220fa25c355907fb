#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "webrtc/codec/h264.hpp"
#include "webrtc/codec/sample_builder.hpp"
#include "webrtc/codec/vp8.hpp"
#include "webrtc_codec/rtp_fixture.hpp"

namespace webrtc::codec {
namespace {

using testing::RtpBytes;
using testing::View;

// A VP8 packet whose one data byte is the low byte of its sequence number, so a frame's data
// spells out which packets it was built from.
struct Pkt {
  uint16_t seq;
  uint32_t ts;
  bool marker = false;
  bool start = false;  // S bit (frame start)
  bool padding = false;  // empty payload
};

struct Want {
  uint32_t ts;
  int64_t durationNs;
  uint16_t dropped;
  std::vector<uint16_t> seqs;  // packets whose data the frame holds, in order
};

// A push (or a flush when `pkt` is empty) and the frames that must come out right after it.
struct Step {
  std::optional<Pkt> pkt;
  std::vector<Want> want;
};

std::vector<uint8_t> Vp8Payload(const Pkt& p) {
  if (p.padding) return {};
  return {uint8_t(p.start ? 0x10 : 0x00), uint8_t(p.seq)};
}

SampleBuilder MakeVp8(uint32_t rate = 90000, uint16_t maxLate = 500) {
  SampleBuilderSettings s;
  s.clockRate = rate;
  s.maxLate = maxLate;
  s.depacketizer = std::make_unique<Vp8Depacketizer>();
  return *SampleBuilder::Create(std::move(s));
}

void Check(SampleBuilder& b, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    const std::string where = "step " + std::to_string(i) +
                              (st.pkt ? " (seq " + std::to_string(st.pkt->seq) + ")" : " (flush)");
    if (st.pkt) {
      const auto bytes = RtpBytes(st.pkt->seq, st.pkt->ts, st.pkt->marker, Vp8Payload(*st.pkt));
      b.Push(View(bytes));
    } else {
      b.Flush();
    }
    for (const Want& w : st.want) {
      auto f = b.Pop();
      ASSERT_TRUE(f) << where << ": expected frame ts " << w.ts;
      std::vector<uint8_t> data;
      for (uint16_t s : w.seqs) data.push_back(uint8_t(s));
      EXPECT_EQ(f->rtpTimestamp, w.ts) << where;
      EXPECT_EQ(f->duration.count(), w.durationNs) << where;
      EXPECT_EQ(f->droppedBefore, w.dropped) << where;
      EXPECT_EQ(f->data, data) << where;
    }
    auto extra = b.Pop();
    ASSERT_FALSE(extra) << where << ": unexpected frame ts " << extra->rtpTimestamp;
  }
}

void Check(const std::vector<Step>& steps, uint32_t rate = 90000, uint16_t maxLate = 500) {
  auto b = MakeVp8(rate, maxLate);
  Check(b, steps);
}

constexpr int64_t k3000Ticks = 33'333'333;  // 3000 ticks at 90 kHz, truncated

// Frames of `n` packets each from `firstSeq`, 3000 ticks apart; the marker on each last packet.
std::vector<Pkt> Frames(int count, int n, uint16_t firstSeq, uint32_t firstTs, uint32_t step = 3000) {
  std::vector<Pkt> out;
  for (int f = 0; f < count; ++f) {
    for (int i = 0; i < n; ++i) {
      out.push_back({uint16_t(firstSeq + f * n + i), firstTs + uint32_t(f) * step, i == n - 1, i == 0});
    }
  }
  return out;
}

std::vector<uint16_t> Seqs(uint16_t first, int n) {
  std::vector<uint16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(uint16_t(first + i));
  return v;
}

TEST(SampleBuilder, InOrderFramesLeaveWhenTheNextFrameStarts) {
  const auto pkts = Frames(10, 3, 100, 90000);
  std::vector<Step> steps;
  for (size_t i = 0; i < pkts.size(); ++i) {
    Step st{pkts[i], {}};
    if (i >= 3 && i % 3 == 0) {
      const int f = int(i / 3) - 1;
      st.want.push_back({90000 + uint32_t(f) * 3000, k3000Ticks, 0, Seqs(uint16_t(100 + 3 * f), 3)});
    }
    steps.push_back(st);
  }
  steps.push_back({std::nullopt, {{90000 + 9 * 3000, 0, 0, Seqs(127, 3)}}});
  steps.push_back({std::nullopt, {}});  // a second flush has nothing left
  Check(steps);
}

TEST(SampleBuilder, PacketSequences) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"reordered inside a frame",
       {{Pkt{1, 10, false, true}, {}},
        {Pkt{3, 10, true}, {}},
        {Pkt{4, 3010, false, true}, {}},  // next frame here, but packet 2 is still missing
        {Pkt{2, 10}, {{10, k3000Ticks, 0, {1, 2, 3}}}},
        {Pkt{5, 3010, true}, {}},
        {std::nullopt, {{3010, 0, 0, {4, 5}}}}}},
      {"frame ends before a timestamp change without a marker",
       {{Pkt{1, 0, false, true}, {}}, {Pkt{2, 0}, {}}, {Pkt{3, 9000, false, true}, {{0, 100'000'000, 0, {1, 2}}}}}},
      {"equal timestamps: the first frame gets duration 0",
       {{Pkt{1, 500, true, true}, {}},
        {Pkt{2, 500, true, true}, {{500, 0, 0, {1}}}},
        {Pkt{3, 3500, true, true}, {{500, k3000Ticks, 0, {2}}}}}},
      {"lost start: the rest of that frame is dropped",
       {{Pkt{11, 0}, {}},  // its start (10) never came
        {Pkt{12, 0, true}, {}},
        {Pkt{13, 3000, true, true}, {}},
        {Pkt{14, 6000, true, true}, {{3000, k3000Ticks, 2, {13}}}}}},
      {"packets before the first one seen still open the window",
       {{Pkt{6, 0, true}, {}}, {Pkt{5, 0, false, true}, {}}, {Pkt{7, 3000, true, true}, {{0, k3000Ticks, 0, {5, 6}}}}}},
      {"duplicates and late packets are ignored",
       {{Pkt{1, 0, true, true}, {}},
        {Pkt{1, 0, true, true}, {}},
        {Pkt{2, 3000, true, true}, {{0, k3000Ticks, 0, {1}}}},
        {Pkt{1, 0, true, true}, {}},
        {Pkt{3, 6000, true, true}, {{3000, k3000Ticks, 0, {2}}}}}},
      {"padding between frames is passed over without counting",
       {{Pkt{1, 0, true, true}, {}},
        {Pkt{2, 0, false, false, true}, {{0, 0, 0, {1}}}},
        {Pkt{3, 3000, true, true}, {}},
        {Pkt{4, 6000, true, true}, {{3000, k3000Ticks, 0, {3}}}}}},
      {"sequence and timestamp wrap",
       {{Pkt{65534, 4294966296u, false, true}, {}},
        {Pkt{0, 4294966296u, true}, {}},
        {Pkt{65535, 4294966296u}, {}},
        {Pkt{1, 2000, true, true}, {{4294966296u, 33'333'333, 0, {65534, 65535, 0}}}},
        {std::nullopt, {{2000, 0, 0, {1}}}}}},
      {"flush releases complete frames and discards the rest",
       {{Pkt{1, 0, false, true}, {}},  // 2 never comes
        {Pkt{3, 0, true}, {}},
        {Pkt{4, 3000, false, true}, {}},
        {Pkt{5, 3000, true}, {}},
        {Pkt{6, 6000, false, true}, {}},  // no end
        {std::nullopt, {{3000, k3000Ticks, 3, {4, 5}}}}}},
      {"a frame that ends with the marker and a gap after it waits for its successor",
       {{Pkt{1, 0, true, true}, {}}, {Pkt{3, 6000, true, true}, {}}, {Pkt{2, 3000, true, true}, {{0, k3000Ticks, 0, {1}}, {3000, k3000Ticks, 0, {2}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c.steps);
  }
}

// A packet lost for good inside frame A holds A and every frame behind it until the window
// passes a limit; then A is given up and the held frames follow, the first carrying A's loss.
TEST(SampleBuilder, LostPacketIsGivenUpAtTheSequenceLimit) {
  std::vector<Step> steps;
  steps.push_back({Pkt{1000, 0, false, true}, {}});  // 1001 lost
  steps.push_back({Pkt{1002, 0, true}, {}});
  // One-packet frames 1003..1499, 10 ticks apart: far below the time limit.
  for (uint16_t s = 1003; s < 1500; ++s) steps.push_back({Pkt{s, uint32_t(s - 1002) * 10, true, true}, {}});
  // 1500 makes the window 1000..1500 span 501 numbers.
  Step release{Pkt{1500, 4980, true, true}, {}};
  for (uint16_t s = 1003; s < 1500; ++s) {
    release.want.push_back({uint32_t(s - 1002) * 10, 111'111, uint16_t(s == 1003 ? 3 : 0), {s}});
  }
  steps.push_back(release);
  Check(steps);
}

TEST(SampleBuilder, LostPacketIsGivenUpAtTheTimeLimit) {
  // Clock rates as the caller passes them (0 already turned into 90000); the limit is
  // 2000 × rate / 1000 ticks.
  for (uint32_t rate : {90000u, 1000u, 48001u}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    const uint64_t limit = DelayTicks(std::chrono::milliseconds(2000), rate);
    const uint32_t step = rate / 10;  // 100 ms frames
    std::vector<Step> steps;
    steps.push_back({Pkt{0, 0, false, true}, {}});  // 1 lost
    steps.push_back({Pkt{2, 0, true}, {}});
    uint16_t seq = 3;
    for (uint32_t ts = step; ts <= limit; ts += step) steps.push_back({Pkt{seq++, ts, true, true}, {}});
    // The first packet more than `limit` ticks after the front gives frame 0 up.
    const uint32_t over = uint32_t(limit / step + 1) * step;
    Step release{Pkt{seq, over, true, true}, {}};
    for (uint16_t s = 3; s < seq; ++s) {
      const uint32_t ts = uint32_t(s - 2) * step;
      release.want.push_back({ts, int64_t(uint64_t(step) * 1'000'000'000 / rate), uint16_t(s == 3 ? 3 : 0), {s}});
    }
    steps.push_back(release);
    auto b = MakeVp8(rate);
    Check(b, steps);
  }
}

TEST(SampleBuilder, DelayTicksUseIntegerArithmetic) {
  struct Case {
    uint32_t rate;
    uint64_t ticks;
  };
  const Case cases[] = {{90000, 180000}, {48000, 96000}, {1, 2}, {999, 1998}, {4294967295u, 8589934590u}};
  for (const auto& c : cases) EXPECT_EQ(DelayTicks(std::chrono::milliseconds(2000), c.rate), c.ticks) << c.rate;
  EXPECT_EQ(DelayTicks(std::chrono::milliseconds(1), 999), 0u);  // truncated, not rounded
}

TEST(SampleBuilder, CreateRejectsBadSettings) {
  auto make = [](uint32_t rate, uint16_t late, bool depack, int delayMs) {
    SampleBuilderSettings s;
    s.clockRate = rate;
    s.maxLate = late;
    s.maxDelay = std::chrono::milliseconds(delayMs);
    if (depack) s.depacketizer = std::make_unique<Vp8Depacketizer>();
    return SampleBuilder::Create(std::move(s)).has_value();
  };
  EXPECT_TRUE(make(90000, 500, true, 2000));
  EXPECT_FALSE(make(0, 500, true, 2000));  // the caller turns 0 into 90000 first
  EXPECT_FALSE(make(90000, 0, true, 2000));
  EXPECT_FALSE(make(90000, 500, false, 2000));
  EXPECT_FALSE(make(90000, 500, true, -1));
}

TEST(SampleBuilder, JumpPastTheWindowCountsTheGap) {
  Check({{Pkt{10, 0, true, true}, {}},
       {Pkt{11, 3000, true, true}, {{0, k3000Ticks, 0, {10}}}},
       // 11 is complete and still yielded when the jump gives it up; then 12..5010 are gone.
       {Pkt{5011, 6000, true, true}, {{3000, k3000Ticks, 0, {11}}}},
       {Pkt{5012, 9000, true, true}, {{6000, k3000Ticks, 4999, {5011}}}}});
}

TEST(SampleBuilder, ShuffledArrivalWithinAWindowGivesTheSameFrames) {
  const auto pkts = Frames(200, 4, 65000, 7, 3000);  // crosses the sequence wrap
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    auto order = pkts;
    // The very first packet stays first: a frame complete before its predecessors were ever
    // seen would rightly leave without them.
    for (size_t i = 1; i + 16 <= order.size(); i += 16) std::shuffle(order.begin() + i, order.begin() + i + 16, rng);
    auto b = MakeVp8();
    std::vector<Frame> got;
    for (const auto& p : order) {
      const auto bytes = RtpBytes(p.seq, p.ts, p.marker, Vp8Payload(p));
      b.Push(View(bytes));
      while (auto f = b.Pop()) got.push_back(std::move(*f));
    }
    b.Flush();
    while (auto f = b.Pop()) got.push_back(std::move(*f));
    ASSERT_EQ(got.size(), 200u) << "round " << round;
    for (size_t i = 0; i < got.size(); ++i) {
      const auto want = Seqs(uint16_t(65000 + 4 * i), 4);
      std::vector<uint8_t> data(want.begin(), want.end());
      EXPECT_EQ(got[i].data, data);
      EXPECT_EQ(got[i].rtpTimestamp, 7 + 3000 * i);
      EXPECT_EQ(got[i].droppedBefore, 0);
      EXPECT_EQ(got[i].duration.count(), i + 1 < got.size() ? k3000Ticks : 0);
    }
  }
}

// A caller that never pops loses the oldest frames instead of growing without bound; every
// frame is either returned or counted in a later frame's dropped-before.
TEST(SampleBuilder, UnpoppedFramesAreBoundedAndAccounted) {
  auto b = MakeVp8();
  const auto pkts = Frames(3000, 1, 0, 0, 10);
  for (const auto& p : pkts) {
    const auto bytes = RtpBytes(p.seq, p.ts, p.marker, Vp8Payload(p));
    b.Push(View(bytes));
  }
  b.Flush();
  size_t frames = 0, dropped = 0;
  while (auto f = b.Pop()) {
    ++frames;
    dropped += f->droppedBefore;
  }
  EXPECT_LE(frames, 512u);
  EXPECT_EQ(frames + dropped, 3000u);
}

TEST(SampleBuilder, FrameThatFailsToDepacketizeIsLostAndCounted) {
  SampleBuilderSettings s;
  s.depacketizer = std::make_unique<H264Depacketizer>();
  auto b = *SampleBuilder::Create(std::move(s));
  const std::vector<uint8_t> idr = {0x65, 0x88, 0x80};
  const std::vector<uint8_t> stapB = {0x19, 0x00, 0x01, 0x00, 0x02, 0x41, 0x9a};  // unsupported
  const std::vector<uint8_t> slice = {0x41, 0x9a, 0x01};
  const auto p1 = RtpBytes(1, 0, true, idr);
  const auto p2 = RtpBytes(2, 3000, false, stapB);
  const auto p3 = RtpBytes(3, 3000, true, slice);
  const auto p4 = RtpBytes(4, 6000, true, slice);
  const auto p5 = RtpBytes(5, 9000, true, slice);
  for (const auto* p : {&p1, &p2, &p3, &p4, &p5}) b.Push(View(*p));
  auto f1 = b.Pop();
  ASSERT_TRUE(f1);
  EXPECT_EQ(f1->data, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x80}));
  auto f2 = b.Pop();
  ASSERT_TRUE(f2);
  EXPECT_EQ(f2->rtpTimestamp, 6000u);
  EXPECT_EQ(f2->droppedBefore, 2);
  EXPECT_FALSE(b.Pop());
  EXPECT_EQ(b.FailedFrames(), 1u);
}

}  // namespace
}  // namespace webrtc::codec
