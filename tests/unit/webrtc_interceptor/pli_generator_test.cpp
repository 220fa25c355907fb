/*
 * Tests PLIGenerator, which writes a PLI when a stream with "nack pli" feedback is bound. After
 * that, it writes one compound listing all such streams every 3 seconds. Writes turns the
 * recorder's output into the media SSRCs of each write and fails on truncated compounds. The tests
 * cover interval timing, the wire bytes, unbinding and rebinding, and not bursting after a long
 * stall.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "webrtc/interceptor/pli_generator.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

// The media SSRCs of the PLIs in each write, in order.
std::vector<std::vector<uint32_t>> Writes(const RecordingOutput& out) {
  // One inner vector per write, so tests can tell one combined compound apart from several writes.
  std::vector<std::vector<uint32_t>> w;
  for (size_t i = 0; i < out.rtcp.size(); ++i) {
    const auto parsed = out.Parsed(i);
    EXPECT_FALSE(parsed.truncated);
    std::vector<uint32_t> ssrcs;
    for (const auto& p : parsed.plis) ssrcs.push_back(p.media_ssrc);
    w.push_back(ssrcs);
  }
  return w;
}

TEST(PLIGenerator, OneAtBindThenOneWritePerInterval) {
  RecordingOutput out;
  PLIGenerator gen(Context(out, 0), {});
  gen.BindRemoteStream(VideoStream(10), T0());
  gen.BindRemoteStream(AudioStream(20), Ms(100));  // audio: no "nack pli"
  gen.BindRemoteStream(VideoStream(30), Ms(200));
  EXPECT_EQ(Writes(out), (std::vector<std::vector<uint32_t>>{{10}, {30}}));
  out.Clear();

  struct Step {
    int64_t ms;
    std::vector<std::vector<uint32_t>> writes;
  };
  // The interval counts from T0 even though streams bind at 100 and 200 ms. Nothing is written at
  // 2999; at 3000 ms one write lists both SSRCs; the next is at 6000, and the deadline after that
  // is 9000.
  const Step steps[] = {{1000, {}}, {2999, {}}, {3000, {{10, 30}}}, {3001, {}}, {5999, {}}, {6000, {{10, 30}}}};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.ms) + " ms");
    gen.OnTick(Ms(s.ms));
    EXPECT_EQ(Writes(out), s.writes);
    out.Clear();
  }
  EXPECT_EQ(gen.NextDeadline(), Ms(9000));
}

TEST(PLIGenerator, SenderAndMediaSsrc) {
  RecordingOutput out;
  PLIGenerator gen(Context(out, 0), {});
  // Context(out, 0) puts sender SSRC 0 into the bytes checked below.
  gen.BindRemoteStream(VideoStream(0xdeadbeef), T0());
  ASSERT_EQ(out.rtcp.size(), 1u);
  // PSFB FMT 1, 3 words, sender 0, media 0xdeadbeef.
  EXPECT_EQ(out.rtcp[0], (Bytes{0x81, 0xce, 0x00, 0x02, 0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef}));
}

TEST(PLIGenerator, UnboundStreamsStopAndRebindingRequestsAgain) {
  RecordingOutput out;
  PLIGenerator gen(Context(out), {});
  gen.BindRemoteStream(VideoStream(10), T0());
  // Binding twice writes two PLIs but lists the stream once, so a single unbind stops it: nothing
  // is written at 3000 ms and no deadline is left.
  gen.BindRemoteStream(VideoStream(10), T0());  // bound twice: asked twice, listed once
  gen.UnbindRemoteStream(10);
  out.Clear();
  gen.OnTick(Ms(3000));
  EXPECT_TRUE(out.rtcp.empty());
  EXPECT_EQ(gen.NextDeadline(), Time::max());
  // Rebinding at 4000 ms writes a PLI at once; the tick at 7000 ms, 3 s later, writes the periodic
  // one.
  gen.BindRemoteStream(VideoStream(10), Ms(4000));
  gen.OnTick(Ms(7000));
  EXPECT_EQ(Writes(out), (std::vector<std::vector<uint32_t>>{{10}, {10}}));
}

TEST(PLIGenerator, AStallDoesNotBurst) {
  RecordingOutput out;
  PLIGenerator gen(Context(out), {});
  gen.BindRemoteStream(VideoStream(10), T0());
  out.Clear();
  // One PLI is written at 60000 ms, and the next deadline counts from that tick, so missed
  // intervals are not caught up and 60001 writes nothing.
  gen.OnTick(Ms(60000));  // the worker was stuck for a minute
  gen.OnTick(Ms(60001));
  EXPECT_EQ(out.rtcp.size(), 1u);
  EXPECT_EQ(gen.NextDeadline(), Ms(63000));
}

}  // namespace
}  // namespace webrtc::interceptor
