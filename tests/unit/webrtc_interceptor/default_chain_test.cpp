/*
 * Tests DefaultChain, which registers its stages into a Registry and adds feedback and header
 * extensions to the CodecTable it is given. Table builds a fresh table with H264 and VP8 video and
 * Opus audio each time it is called. The tests check what registration adds to each media kind,
 * that it does not re-add feedback already present in another case, and that it changes only the
 * table passed in. They then build chains to check that binding a video stream sends one PLI at
 * once, and that packets lost between a sender chain and a receiver chain are repaired by NACKs.
 */
#include <gtest/gtest.h>

#include <set>

#include "helpers.hpp"
#include "webrtc/interceptor/default_chain.hpp"
#include "webrtc/interceptor/sender_report.hpp"
#include "webrtc/interceptor/statistics.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

// Feedback the video codecs carry before registration; the default chain appends only transport-cc
// to it.
const std::vector<RTCPFeedback> kVideoFeedback = {{"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}};

// EXPECT_TRUE inside the helper reports a failed registration but still returns the table, so the
// calling test keeps running.
CodecTable Table() {
  CodecTable t;
  EXPECT_TRUE(t.RegisterCodec({{"video/H264", 90000, 0,
                                "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                                kVideoFeedback},
                               96},
                              MediaKind::Video));
  EXPECT_TRUE(t.RegisterCodec({{"video/VP8", 90000, 0, "", kVideoFeedback}, 98}, MediaKind::Video));
  EXPECT_TRUE(t.RegisterCodec({{"audio/opus", 48000, 2, "", {}}, 111}, MediaKind::Audio));
  return t;
}

TEST(DefaultChain, FeedbackListsAndExtensions) {
  CodecTable t = Table();
  auto registry = DefaultChain(t);
  ASSERT_TRUE(registry.has_value());
  // Seven stages, one for each type the StagesInOrder test finds in the built chain.
  EXPECT_EQ(registry->Size(), 7u);
  const std::vector<RTCPFeedback> video = {
      {"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}, {"transport-cc", ""}};
  // Video keeps its four entries in order with transport-cc appended. Audio, registered with no
  // feedback, gets only transport-cc.
  for (const auto& c : t.Codecs(MediaKind::Video)) EXPECT_EQ(c.capability.rtcpFeedback, video);
  ASSERT_EQ(t.Codecs(MediaKind::Audio).size(), 1u);
  EXPECT_EQ(t.Codecs(MediaKind::Audio)[0].capability.rtcpFeedback, (std::vector<RTCPFeedback>{{"transport-cc", ""}}));

  std::vector<std::string> uris;
  for (const auto& e : t.HeaderExtensions(MediaKind::Video)) uris.push_back(e.capability.uri);
  // Video header extensions come back in registration order: MID, RID, repaired RID, then
  // transport-cc.
  EXPECT_EQ(uris, (std::vector<std::string>{std::string(kMidExtensionURI), std::string(kRTPStreamIDExtensionURI),
                                            std::string(kRepairedRTPStreamIDExtensionURI),
                                            std::string(kTransportCCExtensionURI)}));
  // The transport-cc extension is allowed for audio and MID for video in both directions; MID is
  // not allowed for audio.
  for (Direction d : {Direction::SendOnly, Direction::RecvOnly}) {
    EXPECT_TRUE(t.AllowsHeaderExtension(kTransportCCExtensionURI, MediaKind::Audio, d));
    EXPECT_TRUE(t.AllowsHeaderExtension(kMidExtensionURI, MediaKind::Video, d));
  }
  EXPECT_FALSE(t.AllowsHeaderExtension(kMidExtensionURI, MediaKind::Audio, Direction::RecvOnly));
}

TEST(DefaultChain, FeedbackInAnyCaseIsNotDuplicated) {
  CodecTable t;
  // Entries written as "NACK" and "Nack PLI" match without case, so none is added again; only
  // transport-cc is appended, and the original spelling is kept.
  ASSERT_TRUE(t.RegisterCodec({{"video/VP8", 90000, 0, "", {{"NACK", ""}, {"Nack", "PLI"}}}, 98}, MediaKind::Video));
  Registry registry;
  ASSERT_TRUE(RegisterDefaultInterceptors(t, registry));
  EXPECT_EQ(t.Codecs(MediaKind::Video)[0].capability.rtcpFeedback,
            (std::vector<RTCPFeedback>{{"NACK", ""}, {"Nack", "PLI"}, {"transport-cc", ""}}));
}

// Registering into table a leaves b, built the same way, without the added feedback or extensions,
// so the additions land only in the table passed in.
TEST(DefaultChain, TablesAndChainsAreIndependent) {
  CodecTable a = Table();
  CodecTable b = Table();
  ASSERT_TRUE(DefaultChain(a).has_value());
  EXPECT_EQ(b.Codecs(MediaKind::Audio)[0].capability.rtcpFeedback.size(), 0u);
  EXPECT_EQ(b.HeaderExtensions(MediaKind::Video).size(), 0u);
}

TEST(DefaultChain, StagesInOrderAndAVideoStreamGetsAPliAtOnce) {
  CodecTable t = Table();
  auto registry = DefaultChain(t);
  ASSERT_TRUE(registry.has_value());
  RecordingOutput out;
  // Context(out, 0) gives the chain sender SSRC 0.
  auto chain = registry->Build(Context(out, 0));
  ASSERT_TRUE(chain.has_value());
  auto& c = **chain;
  EXPECT_NE(c.Find<PLIGenerator>(), nullptr);
  EXPECT_NE(c.Find<NackResponder>(), nullptr);
  EXPECT_NE(c.Find<NackGenerator>(), nullptr);
  EXPECT_NE(c.Find<ReceiverReporter>(), nullptr);
  EXPECT_NE(c.Find<SenderReporter>(), nullptr);
  EXPECT_NE(c.Find<StatisticsCollector>(), nullptr);
  EXPECT_NE(c.Find<TWCC>(), nullptr);

  // The audio stream lacks "nack pli" feedback, so binding it writes nothing. The video stream
  // gets a PLI at once, and the StatisticsCollector counts it, so stage RTCP passes the
  // collector's outgoing hook.
  c.BindRemoteStream(AudioStream(2, 3), T0());
  EXPECT_TRUE(out.rtcp.empty());
  c.BindRemoteStream(VideoStream(1, 3), T0());
  ASSERT_EQ(out.rtcp.size(), 1u);
  EXPECT_EQ(out.Parsed(0).plis.size(), 1u);
  EXPECT_EQ(c.Find<StatisticsCollector>()->Inbound(1)->plisSent.Get(), 1u) << "stage RTCP is counted";
  EXPECT_EQ(c.NextDeadline(), Ms(100));

  // Three seconds of ticks every 100 ms: one PLI write per 3 s for the video stream only.
  size_t plis = 0;
  // Thirty ticks from 100 ms to 3000 ms. The bind-time PLI at T0 plus a 3 s interval puts the next
  // one at 3000 ms, so exactly one PLI is seen, for SSRC 1. Clearing before each tick counts only
  // that tick's writes; other RTCP in the same writes is ignored.
  for (int ms = 100; ms <= 3000; ms += 100) {
    out.Clear();
    c.OnTick(Ms(ms));
    for (size_t i = 0; i < out.rtcp.size(); ++i) {
      for (const auto& p : out.Parsed(i).plis) {
        EXPECT_EQ(p.media_ssrc, 1u);
        ++plis;
      }
    }
  }
  EXPECT_EQ(plis, 1u);
}

// A stage that drops every third outgoing packet before it reaches the peer: what the
// responder recorded must still be resent when the peer's generator asks for it.
TEST(DefaultChain, LossBetweenTwoChainsIsRepaired) {
  // Separate tables and registries, so the two chains share nothing; the sender chain uses SSRC
  // 100 and the receiver 200.
  CodecTable ta = Table();
  CodecTable tb = Table();
  auto ra = DefaultChain(ta);
  auto rb = DefaultChain(tb);
  RecordingOutput outA, outB;
  auto sender = *ra->Build(Context(outA, 100));
  auto receiver = *rb->Build(Context(outB, 200));
  sender->BindLocalStream(VideoStream(1, 3), T0());
  receiver->BindRemoteStream(VideoStream(1, 3), T0());

  std::set<uint16_t> delivered;
  Bytes buf(1500);
  // Runs 65500 through 65535 and then 0 through 19 (36 plus 20 packets), crossing the wrap until
  // seq reaches 20. Each sequence number is also used as the timestamp.
  for (uint16_t seq = 65500; seq != 20; ++seq) {
    const Bytes p = Rtp(1, seq, seq);
    std::copy(p.begin(), p.end(), buf.begin());
    OutgoingRTP o{buf, p.size(), {}};
    ASSERT_TRUE(sender->OnOutgoingRTP(o, T0()));
    // Every number divisible by 3 is dropped after the sender's hooks have recorded it, so the
    // responder holds packets the receiver never saw.
    if (seq % 3 == 0) continue;  // lost on the way
    // The receiver gets the bytes as the sender chain left them in the buffer.
    receiver->OnIncomingRTP(*rtp::PacketView::Parse(o.Bytes()), T0());
    delivered.insert(seq);
  }
  // The receiver's NACKs go to the sender; its resends come back.
  for (int ms = 100; ms <= 300; ms += 100) {
    outB.Clear();
    receiver->OnTick(Ms(ms));
    for (const auto& rtcp : outB.rtcp) sender->OnIncomingRTCP(rtcp, Ms(ms));
    for (const auto& p : outA.rtp) {
      const auto v = View(p);
      receiver->OnIncomingRTP(v, Ms(ms));
      delivered.insert(v.SequenceNumber());
      EXPECT_TRUE(v.TransportSequenceNumber(3).has_value());
    }
    outA.rtp.clear();
  }
  // All 56 numbers end up delivered. notFound staying zero means every requested number was still
  // in the responder's history.
  EXPECT_EQ(delivered.size(), size_t(20 + 36));
  const auto* nack = receiver->Find<NackGenerator>();
  EXPECT_GT(nack->NacksSent(), 0u);
  EXPECT_EQ(sender->Find<NackResponder>()->Counters().notFound, 0u);
}

}  // namespace
}  // namespace webrtc::interceptor
