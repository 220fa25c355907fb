/*
 * Checks StatisticsCollector's per-stream counters by feeding RTP and RTCP through its On* hooks
 * for SSRCs bound with BindRemoteStream or BindLocalStream, then reading the Inbound and Outbound
 * entries back. Packets for unbound SSRCs leave no entry, and unbinding drops the entry.
 * Round-trip time comes from a report block's LSR and DLSR, using the context's wall offset. An
 * RTCP compound cut short bumps MalformedRTCP, yet the packets before the cut are still counted.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "webrtc/interceptor/ntp.hpp"
#include "webrtc/interceptor/statistics.hpp"
#include "webrtc/rtp/rtcp_nack.hpp"
#include "webrtc/rtp/rtcp_psfb.hpp"
#include "webrtc/rtp/rtcp_report.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

// Sizing the buffer from Size() lets Serialize fill it exactly; Parse then runs the bytes through
// ParseCompound, so the collector sees RTCP as it would arrive off the wire.
template <class T>
Bytes Serialize(const T& packet) {
  Bytes b(packet.Size());
  packet.Serialize(b);
  return b;
}

CompoundRTCP Parse(const Bytes& b) {
  CompoundRTCP c;
  ParseCompound(b, c);
  return c;
}

TEST(StatisticsCollector, InboundCounters) {
  RecordingOutput out;
  StatisticsCollector stats(Context(out));
  stats.BindRemoteStream(VideoStream(10), T0());
  // Sequence 3 is skipped, so four packets arrive and one is lost; the expected 400 payload and 48
  // header bytes mean each Rtp packet here carries 100 and 12 bytes.
  for (uint16_t seq : {1, 2, 4, 5}) {
    const Bytes b = Rtp(10, seq);
    stats.OnIncomingRTP(View(b), T0());
  }
  // SSRC 11 was never bound, so this packet must leave no trace and Inbound(11) stays null.
  const Bytes unbound = Rtp(11, 1);
  stats.OnIncomingRTP(View(unbound), T0());

  rtcp::Pli pli;
  pli.media_ssrc = 10;
  // Outgoing PLI and NACK name media SSRC 10, so they count against that inbound stream.
  stats.OnOutgoingRTCP(Parse(Serialize(pli)), T0());
  const uint16_t lost[] = {3};
  stats.OnOutgoingRTCP(Parse(Serialize(rtcp::Nack::FromSequenceNumbers(0, 10, lost))), T0());

  const InboundStats* in = stats.Inbound(10);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->packets.Get(), 4u);
  EXPECT_EQ(in->payloadBytes.Get(), 400u);
  EXPECT_EQ(in->headerBytes.Get(), 48u);
  EXPECT_EQ(in->packetsLost.Get(), 1u);
  EXPECT_EQ(in->plisSent.Get(), 1u);
  EXPECT_EQ(in->nacksSent.Get(), 1u);
  EXPECT_EQ(stats.Inbound(11), nullptr);
  // Unbinding removes the entry rather than zeroing it.
  stats.UnbindRemoteStream(10);
  EXPECT_EQ(stats.Inbound(10), nullptr);
}

TEST(StatisticsCollector, RoundTripTimeFromReportBlocks) {
  RecordingOutput out;
  ChainContext ctx = Context(out);
  // The same ctx, with this wall offset, builds every collector below, so the LSR computed here
  // matches what each collector expects.
  ctx.wallOffset = std::chrono::seconds(1000000);
  StatisticsCollector stats(ctx);
  stats.BindLocalStream(VideoStream(20), T0());
  Bytes pkt = Rtp(20, 1);
  OutgoingRTP o{pkt, pkt.size(), View(pkt)};
  stats.OnOutgoingRTP(o, T0());

  // Our sender report left at 1000 ms; the peer held it 500 ms; its report arrives at 1700 ms.
  struct Case {
    const char* name;
    uint32_t lsr;
    uint32_t dlsr;
    uint64_t rttMicros;  // 0: not taken
  };
  // Worked case: DLSR 0x8000 is 0.5 s in 1/65536 s units, and 1700 - 1000 - 500 = 200 ms = 200000
  // us. DLSR 0x10000 is 1 s, longer than the 700 ms since the report, so no RTT is taken.
  const uint32_t lsr = CompactNtp(ToNtp(Ms(1000), ctx.wallOffset));
  const Case cases[] = {
      {"plain", lsr, 0x8000, 200000},
      {"no sender report yet", 0, 0, 0},
      {"delay longer than the time since (bogus)", lsr, 0x10000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh collector per case keeps an RTT taken in one case from showing up in the next.
    StatisticsCollector fresh(ctx);
    fresh.BindLocalStream(VideoStream(20), T0());
    rtcp::ReceiverReport rr;
    rtcp::ReportBlock b;
    b.ssrc = 20;
    b.fraction_lost = 12;
    b.cumulative_lost = 7;
    b.jitter = 33;
    b.last_sr = c.lsr;
    b.delay_since_last_sr = c.dlsr;
    rr.report_blocks.push_back(b);
    fresh.OnIncomingRTCP(Parse(Serialize(rr)), Ms(1700));
    const OutboundStats* s = fresh.Outbound(20);
    ASSERT_NE(s, nullptr);
    // The 50 us tolerance covers the 1/65536 s (about 15 us) resolution of compact NTP.
    EXPECT_NEAR(double(s->rttMicros.Get()), double(c.rttMicros), 50.0);
    EXPECT_EQ(s->remoteFractionLost.Get(), 12u);
    EXPECT_EQ(s->remotePacketsLost.Get(), 7u);
    EXPECT_EQ(s->remoteJitter.Get(), 33u);
  }
  // The outer collector saw none of the cases' reports; it only counts the one RTP packet sent.
  EXPECT_EQ(stats.Outbound(20)->packets.Get(), 1u);
}

TEST(StatisticsCollector, FeedbackReceivedAndMalformedRtcp) {
  RecordingOutput out;
  StatisticsCollector stats(Context(out));
  stats.BindLocalStream(VideoStream(20), T0());
  rtcp::Pli pli;
  pli.media_ssrc = 20;
  Bytes compound = Serialize(pli);
  const uint16_t lost[] = {1, 2};
  const Bytes nack = Serialize(rtcp::Nack::FromSequenceNumbers(0, 20, lost));
  compound.insert(compound.end(), nack.begin(), nack.end());
  rtcp::Fir fir;
  // Only SSRC 20 is bound, so the entry for 21 must not count, and firsReceived rises by one per
  // compound.
  fir.entries.push_back({20, 1});
  fir.entries.push_back({21, 1});
  const Bytes firBytes = Serialize(fir);
  compound.insert(compound.end(), firBytes.begin(), firBytes.end());
  stats.OnIncomingRTCP(Parse(compound), T0());
  // Dropping two bytes breaks the trailing FIR. The PLI and NACK ahead of it still count, so those
  // counters reach 2 while FIR stays at 1 and MalformedRTCP is 1.
  const Bytes truncated(compound.begin(), compound.end() - 2);
  stats.OnIncomingRTCP(Parse(truncated), T0());
  const OutboundStats* s = stats.Outbound(20);
  EXPECT_EQ(s->plisReceived.Get(), 2u);
  // NACKs count per packet, not per lost number: each compound carries one NACK with two numbers,
  // giving 2 after two compounds.
  EXPECT_EQ(s->nacksReceived.Get(), 2u);
  EXPECT_EQ(s->firsReceived.Get(), 1u);
  EXPECT_EQ(stats.MalformedRTCP(), 1u);
}

}  // namespace
}  // namespace webrtc::interceptor
