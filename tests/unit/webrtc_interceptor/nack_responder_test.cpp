/*
 * Tests NackResponder, which records outgoing packets of streams with NACK feedback and resends
 * them when a NACK names them. Fixture binds one video stream. Send records packets whose
 * timestamp equals their sequence number, and Nack parses and delivers a NACK, then returns what
 * was resent, checking that each resend is the recorded bytes. The table covers found, unsent,
 * unknown-SSRC, wrapped and overwritten packets. Other tests check throttling, reuse of a sequence
 * number, streams without NACK, and oversized packets.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "webrtc/interceptor/nack_responder.hpp"
#include "webrtc/rtp/rtcp_nack.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

constexpr uint32_t kSsrc = 5555;

Bytes NackBytes(uint32_t mediaSsrc, std::vector<uint16_t> seqs) {
  // The sender SSRC is fixed at 1; the tests vary only the media SSRC and the numbers asked for.
  const auto n = rtcp::Nack::FromSequenceNumbers(1, mediaSsrc, seqs);
  Bytes b(n.Size());
  n.Serialize(b);
  return b;
}

struct Fixture {
  explicit Fixture(NackResponderSettings settings = {}) : responder(Context(out), settings) {
    responder.BindLocalStream(VideoStream(kSsrc), T0());
  }
  // Sends packets with these sequence numbers; each carries its number in the timestamp so
  // that a resend can be matched to its original.
  void Send(uint16_t from, int count, uint32_t ssrc = kSsrc) {
    for (int i = 0; i < count; ++i) {
      // The uint16_t cast lets numbers wrap, so Send(65530, 12) records 65530 to 65535 and 0 to 5.
      const uint16_t seq = uint16_t(from + i);
      Bytes b = Rtp(ssrc, seq, seq);
      OutgoingRTP o{b, b.size(), View(b)};
      responder.OnOutgoingRTP(o, T0());
    }
  }
  // Delivers a NACK and returns the sequence numbers resent.
  std::vector<uint16_t> Nack(uint32_t ssrc, std::vector<uint16_t> seqs, Time at) {
    // Clearing first makes the result hold only the resends caused by this NACK.
    out.Clear();
    CompoundRTCP c;
    ParseCompound(NackBytes(ssrc, seqs), c);
    responder.OnIncomingRTCP(c, at);
    std::vector<uint16_t> got;
    for (const auto& p : out.rtp) {
      const auto v = View(p);
      EXPECT_EQ(v.Ssrc(), kSsrc);
      // Because each timestamp equals its sequence number, resending bytes from the wrong slot
      // fails this check.
      EXPECT_EQ(v.Timestamp(), v.SequenceNumber()) << "resent bytes are the recorded ones";
      got.push_back(v.SequenceNumber());
    }
    return got;
  }

  RecordingOutput out;
  NackResponder responder;
};

TEST(NackResponder, Table) {
  struct Row {
    std::string name;
    uint16_t sentFrom;
    int sentCount;
    uint32_t nackSsrc;
    std::vector<uint16_t> asked;
    std::vector<uint16_t> resent;
  };
  // Sending 0 to 1099 through a 1024-packet history keeps 76 to 1099, so 10 and 75 are gone and
  // only 76 and 1099 come back. Numbers after the newest (149) or before the first (100) were
  // never sent.
  const Row rows[] = {
      {"asked packets come back", 100, 50, kSsrc, {110, 111, 125}, {110, 111, 125}},
      {"never sent (ahead of the newest)", 100, 50, kSsrc, {150, 200}, {}},
      {"never sent (before the first)", 100, 50, kSsrc, {99}, {}},
      {"unknown ssrc", 100, 50, 4242, {110}, {}},
      {"across the wrap", 65530, 12, kSsrc, {65535, 0, 3}, {65535, 0, 3}},
      {"overwritten after 1024 more", 0, 1100, kSsrc, {10, 75, 76, 1099}, {76, 1099}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    f.Send(r.sentFrom, r.sentCount);
    EXPECT_EQ(f.Nack(r.nackSsrc, r.asked, Ms(10)), r.resent);
  }
}

// The throttled counter counts both kinds of refusal. At 0, 20 and 40 ms number 5 is resent, three
// times in all. At 5 and 19 ms it is too soon, and at 60 and 500 ms the budget is spent, so
// throttled is 4.
TEST(NackResponder, NoStormForRepeatedRequests) {
  NackResponderSettings settings;
  settings.maxResendsPerPacket = 3;
  Fixture f(settings);
  f.Send(0, 10);
  struct Step {
    int64_t ms;
    std::vector<uint16_t> resent;
  };
  // 20 ms apart is allowed, sooner is not; after three resends the packet is given up.
  const Step steps[] = {{0, {5}}, {5, {}}, {19, {}}, {20, {5}}, {40, {5}}, {60, {}}, {500, {}}};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.ms) + " ms");
    EXPECT_EQ(f.Nack(kSsrc, {5}, Ms(s.ms)), s.resent);
  }
  EXPECT_EQ(f.responder.Counters().resent, 3u);
  EXPECT_EQ(f.responder.Counters().throttled, 4u);
}

TEST(NackResponder, ARecordedPacketIsResentAgainOnceReplaced) {
  Fixture f;
  f.Send(7, 1);
  EXPECT_EQ(f.Nack(kSsrc, {7}, Ms(0)), (std::vector<uint16_t>{7}));
  // Recording number 7 again replaces the old entry. A NACK 1 ms after the last resend of 7 still
  // gets a resend.
  f.Send(7, 1);  // the sequence number comes round again: a new packet, a fresh budget
  EXPECT_EQ(f.Nack(kSsrc, {7}, Ms(1)), (std::vector<uint16_t>{7}));
}

// The audio stream has no NACK feedback, so its packet is not recorded, and the NACK for it counts
// as unknownStream.
TEST(NackResponder, StreamsWithoutNackAreNotRecorded) {
  RecordingOutput out;
  NackResponder r(Context(out), {});
  r.BindLocalStream(AudioStream(9), T0());
  Bytes b = Rtp(9, 1);
  OutgoingRTP o{b, b.size(), View(b)};
  r.OnOutgoingRTP(o, T0());
  CompoundRTCP c;
  ParseCompound(NackBytes(9, {1}), c);
  r.OnIncomingRTCP(c, T0());
  EXPECT_TRUE(out.rtp.empty());
  EXPECT_EQ(r.Counters().unknownStream, 1u);
}

// A 1600-byte payload is counted in tooLarge instead of being recorded, so a NACK for it resends
// nothing.
TEST(NackResponder, OversizedPacketsAreCountedNotRecorded) {
  Fixture f;
  RtpSpec packet;
  packet.ssrc = kSsrc;
  packet.seq = 3;
  packet.payloadSize = 1600;
  Bytes b = BuildRtp(packet);
  OutgoingRTP o{b, b.size(), View(b)};
  f.responder.OnOutgoingRTP(o, T0());
  EXPECT_TRUE(f.Nack(kSsrc, {3}, Ms(1)).empty());
  EXPECT_EQ(f.responder.Counters().tooLarge, 1u);
}

}  // namespace
}  // namespace webrtc::interceptor
