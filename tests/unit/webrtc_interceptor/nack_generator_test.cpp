/*
 * Table-driven tests of NackGenerator. Fixture binds one video stream and runs rows in order: an
 * optional packet arrival, then an optional tick 100 ms after the previous tick, collecting the
 * sequence numbers in every NACK that tick wrote. Settings builds the window size, per-packet
 * request limit and skipLast. The cases cover gaps, reordering, wrap, limits, window jumps, old
 * and duplicate packets. Separate tests check the window cutoff, streams without NACK feedback,
 * and one write carrying NACKs for two streams.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helpers.hpp"
#include "webrtc/interceptor/nack_generator.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

constexpr uint32_t kSsrc = 1111;

// One step: a packet arrives (or not), then optionally a tick; the NACKs that tick sends.
struct Row {
  // nullopt means no packet arrives in this step, which allows a tick with nothing new.
  std::optional<uint16_t> seq;
  bool tick;
  // Lost numbers expected from that tick, in the order they appear across all its NACKs.
  std::vector<uint16_t> nacked;
};

NackGeneratorSettings Settings(size_t size, unsigned maxRequests, unsigned skipLast) {
  NackGeneratorSettings s;
  s.size = size;
  s.maxRequestsPerPacket = maxRequests;
  s.skipLast = skipLast;
  return s;
}

struct Fixture {
  // out is declared before gen, so it is built before gen receives Context(out); members
  // initialize in declaration order.
  explicit Fixture(NackGeneratorSettings settings = {}) : gen(Context(out), settings) {
    gen.BindRemoteStream(VideoStream(kSsrc), T0());
  }

  // Feeds the rows through the generator; ticks are 100 ms apart.
  void Run(const std::vector<Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      const Row& r = rows[i];
      if (r.seq) {
        const Bytes b = Rtp(kSsrc, *r.seq);
        gen.OnIncomingRTP(View(b), now);
      }
      if (!r.tick) continue;
      // Cleared only before a tick, so each comparison sees just that tick's writes.
      out.Clear();
      now += std::chrono::milliseconds(100);
      gen.OnTick(now);
      std::vector<uint16_t> got;
      for (size_t k = 0; k < out.rtcp.size(); ++k) {
        for (const auto& n : out.Parsed(k).nacks) {
          EXPECT_EQ(n.media_ssrc, kSsrc);
          EXPECT_EQ(n.sender_ssrc, 0xfeedu);
          for (uint16_t s : n.LostSequenceNumbers()) got.push_back(s);
        }
      }
      EXPECT_EQ(got, r.nacked);
    }
  }

  RecordingOutput out;
  NackGenerator gen;
  Time now = T0();
};

TEST(NackGenerator, Table) {
  struct Case {
    std::string name;
    std::vector<Row> rows;
    NackGeneratorSettings settings{};
  };
  // In the skipLast 2 case, with newest 6, 5 is held back while 2 and 4 are asked; once 7 arrives,
  // 5 is asked too. With maxRequests 2, number 2 is asked on two ticks, then never again, even
  // after 4 arrives. For the wrap, 65534 then 1 leaves 65535 and 0 missing.
  const std::vector<Case> cases = {
      {"no loss, no nack", {{1, false, {}}, {2, false, {}}, {3, true, {}}}},
      {"one gap asked on every tick until it arrives",
       {{10, false, {}}, {13, true, {11, 12}}, {std::nullopt, true, {11, 12}}, {12, true, {11}}, {11, true, {}}}},
      {"reordered packet before the tick is never asked for", {{10, false, {}}, {12, false, {}}, {11, true, {}}}},
      {"wrap-around", {{65534, false, {}}, {1, true, {65535, 0}}, {0, true, {65535}}, {65535, true, {}}}},
      {"a loss is asked for at most maxRequests times",
       {{1, false, {}}, {3, true, {2}}, {std::nullopt, true, {2}}, {std::nullopt, true, {}}, {4, true, {}}},
       Settings(512, 2, 0)},
      {"newest losses held back by skipLast",
       {{1, false, {}}, {3, false, {}}, {6, true, {2, 4}}, {7, true, {2, 4, 5}}},
       Settings(512, 10, 2)},
      {"nothing before the first packet", {{100, true, {}}, {102, true, {101}}}},
      {"a jump past the window starts over",
       {{5, false, {}}, {5000, true, {}}, {5002, true, {5001}}}},
      {"a packet too old for the window is ignored",
       {{1000, false, {}}, {1002, false, {}}, {10, true, {1001}}}},
      {"duplicates change nothing", {{1, false, {}}, {1, false, {}}, {3, true, {2}}, {3, true, {2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.settings);
    f.Run(c.rows);
  }
}

TEST(NackGenerator, OnlyTheWindowIsAskedFor) {
  // A 64-packet log holding 0..40 and then 80: numbers older than 80 - 63 have left it.
  Fixture f(Settings(64, 10, 0));
  std::vector<uint16_t> want;
  // Expected: every number from 17 to 79 except 40, which arrived; that is 62 in all, and 0 lies
  // outside the window.
  for (uint16_t s = 17; s < 80; ++s) {
    if (s != 40) want.push_back(s);
  }
  f.Run({{0, false, {}}, {40, false, {}}, {80, true, want}});
}

// The audio stream has no NACK feedback, so gaps in its packets produce no NACK and no deadline.
TEST(NackGenerator, StreamsWithoutNackAreIgnored) {
  RecordingOutput out;
  NackGenerator gen(Context(out), {});
  gen.BindRemoteStream(AudioStream(2222), T0());
  for (uint16_t s : {1, 5, 9}) {
    const Bytes b = Rtp(2222, s);
    gen.OnIncomingRTP(View(b), T0());
  }
  gen.OnTick(Ms(1000));
  EXPECT_TRUE(out.rtcp.empty());
  EXPECT_EQ(gen.NextDeadline(), Time::max());
}

// Both streams miss number 2. Nothing is sent at 50 ms because the first interval ends 100 ms
// after T0; at 100 ms one compound carries one NACK per stream, SSRC 1 first.
TEST(NackGenerator, TwoStreamsShareOneWrite) {
  RecordingOutput out;
  NackGenerator gen(Context(out), {});
  gen.BindRemoteStream(VideoStream(1), T0());
  gen.BindRemoteStream(VideoStream(2), T0());
  for (uint32_t ssrc : {1u, 2u}) {
    for (uint16_t s : {1, 3}) {
      const Bytes b = Rtp(ssrc, s);
      gen.OnIncomingRTP(View(b), T0());
    }
  }
  gen.OnTick(Ms(50));
  EXPECT_TRUE(out.rtcp.empty()) << "before the interval";
  gen.OnTick(Ms(100));
  ASSERT_EQ(out.rtcp.size(), 1u);
  const auto parsed = out.Parsed(0);
  ASSERT_EQ(parsed.nacks.size(), 2u);
  EXPECT_EQ(parsed.nacks[0].media_ssrc, 1u);
  EXPECT_EQ(parsed.nacks[1].media_ssrc, 2u);
}

}  // namespace
}  // namespace webrtc::interceptor
