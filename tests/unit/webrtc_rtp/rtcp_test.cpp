#include <gtest/gtest.h>

#include <vector>

#include "webrtc/rtp/rtcp_header.hpp"
#include "webrtc/rtp/rtcp_nack.hpp"
#include "webrtc/rtp/rtcp_psfb.hpp"
#include "webrtc/rtp/rtcp_report.hpp"
#include "webrtc/rtp/rtcp_sdes_bye.hpp"
#include "webrtc/rtp/rtcp_twcc.hpp"

namespace webrtc::rtcp {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSrBytes = {
    0x81, 0xc8, 0x00, 0x0c,  // V=2 RC=1 | SR | 13 words
    0x01, 0x02, 0x03, 0x04,  // sender SSRC
    0xe1, 0xe2, 0xe3, 0xe4,  // NTP seconds
    0x05, 0x06, 0x07, 0x08,  // NTP fraction
    0x00, 0x00, 0x10, 0x00,  // RTP timestamp 4096
    0x00, 0x00, 0x00, 0x10,  // 16 packets
    0x00, 0x00, 0x20, 0x00,  // 8192 octets
    0xa1, 0xa2, 0xa3, 0xa4,  // block: source SSRC
    0x40, 0xff, 0xff, 0xff,  // fraction 64/256 | cumulative lost -1 (duplicates)
    0x00, 0x01, 0xff, 0xfe,  // extended highest seq: cycle 1, seq 65534
    0x00, 0x00, 0x00, 0x20,  // jitter 32
    0xe3, 0xe4, 0x05, 0x06,  // LSR
    0x00, 0x01, 0x00, 0x00,  // DLSR 1 s
};

const Bytes kRrBytes = {
    0x81, 0xc9, 0x00, 0x07,  // V=2 RC=1 | RR | 8 words
    0x0a, 0x0b, 0x0c, 0x0d,  // sender SSRC
    0xa1, 0xa2, 0xa3, 0xa4,  // block: source SSRC
    0x00, 0x00, 0x00, 0x05,  // fraction 0 | 5 lost
    0x00, 0x00, 0x10, 0x00,  // extended highest seq
    0x00, 0x00, 0x00, 0x01,  // jitter
    0x00, 0x00, 0x00, 0x00,  // LSR: no SR yet
    0x00, 0x00, 0x00, 0x00,  // DLSR
};

const Bytes kSdesBytes = {
    0x81, 0xca, 0x00, 0x03,            // V=2 SC=1 | SDES | 4 words
    0x01, 0x02, 0x03, 0x04,            // SSRC
    0x01, 0x05, 'a', 'b', 'c', 'd', 'e',  // CNAME "abcde"
    0x00,                              // end of items, already word aligned
};

const Bytes kByeBytes = {
    0x81, 0xcb, 0x00, 0x03,              // V=2 SC=1 | BYE | 4 words
    0x01, 0x02, 0x03, 0x04,              // SSRC
    0x04, 'd', 'o', 'n', 'e', 0, 0, 0,   // reason "done", padded
};

const Bytes kNack = {
    0x81, 0xcd, 0x00, 0x03,  // V=2 FMT=1 | RTPFB | 4 words
    0x00, 0x00, 0x00, 0x01,  // sender SSRC
    0x12, 0x34, 0x56, 0x78,  // media SSRC
    0x00, 0x64, 0x80, 0x05,  // PID 100, BLP bits 0, 2, 15: 101, 103, 116
};

const Bytes kPli = {
    0x81, 0xce, 0x00, 0x02,  // V=2 FMT=1 | PSFB | 3 words
    0x00, 0x00, 0x00, 0x01,  // sender SSRC
    0x12, 0x34, 0x56, 0x78,  // media SSRC
};

const Bytes kFir = {
    0x84, 0xce, 0x00, 0x04,  // V=2 FMT=4 | PSFB | 5 words
    0x00, 0x00, 0x00, 0x01,  // sender SSRC
    0x00, 0x00, 0x00, 0x00,  // media SSRC: unused
    0x12, 0x34, 0x56, 0x78,  // FCI: SSRC
    0x07, 0x00, 0x00, 0x00,  // seq nr 7, reserved
};

const Bytes kRemb = {
    0x8f, 0xce, 0x00, 0x05,  // V=2 FMT=15 | PSFB | 6 words
    0x00, 0x00, 0x00, 0x01,  // sender SSRC
    0x00, 0x00, 0x00, 0x00,  // media SSRC: unused
    'R', 'E', 'M', 'B',      //
    0x01, 0x0b, 0xd0, 0x90,  // 1 SSRC | exp 2, mantissa 250000: 1 Mbit/s
    0x12, 0x34, 0x56, 0x78,  // SSRC
};

// Statuses from base 0xfff0 (so the sequence wraps): a two-bit vector of
// [small 4, large -8, lost, small 1, small 0, lost, small 255], a run of 20 lost, then a
// one-bit vector with 3 received (small 16, 32, 48).
const Bytes kTwcc = {
    0xaf, 0xcd, 0x00, 0x08,  // V=2 P=1 FMT=15 | RTPFB | 9 words
    0x00, 0x00, 0x00, 0x01,  // sender SSRC
    0x12, 0x34, 0x56, 0x78,  // media SSRC
    0xff, 0xf0, 0x00, 0x1e,  // base seq 0xfff0 | 30 statuses
    0x00, 0x01, 0x00, 0x05,  // reference time 256 x 64 ms | feedback count 5
    0xd8, 0x51,              // two-bit vector: 1 2 0 1 1 0 1
    0x00, 0x14,              // run length: 20 x not received
    0xb8, 0x00,              // one-bit vector: 1 1 1 then unused
    0x04, 0xff, 0xf8,        // deltas: 4, -8 (large)
    0x01, 0x00, 0xff,        // 1, 0, 255
    0x10, 0x20, 0x30,        // 16, 32, 48
    0x01,                    // padding count
};

CommonHeader Header(const Bytes& b) {
  auto h = ParseHeader(b);
  EXPECT_TRUE(h);
  return h.value_or(CommonHeader{});
}

template <class T>
void ExpectReserializes(const T& packet, const Bytes& fixture) {
  ASSERT_EQ(packet.Size(), fixture.size());
  Bytes out(packet.Size());
  ASSERT_EQ(packet.Serialize(out), fixture.size());
  EXPECT_EQ(out, fixture);
  Bytes small(packet.Size() - 1);
  EXPECT_EQ(packet.Serialize(small), 0u);
}

TEST(Rtcp, SenderReport) {
  auto sr = SenderReport::Parse(Header(kSrBytes));
  ASSERT_TRUE(sr);
  EXPECT_EQ(sr->sender_ssrc, 0x01020304u);
  EXPECT_EQ(sr->ntp_timestamp, 0xe1e2e3e405060708u);
  EXPECT_EQ(sr->rtp_timestamp, 4096u);
  EXPECT_EQ(sr->packet_count, 16u);
  EXPECT_EQ(sr->octet_count, 8192u);
  ASSERT_EQ(sr->report_blocks.size(), 1u);
  const auto& b = sr->report_blocks[0];
  EXPECT_EQ(b.ssrc, 0xa1a2a3a4u);
  EXPECT_EQ(b.fraction_lost, 64);
  EXPECT_EQ(b.cumulative_lost, -1);
  EXPECT_EQ(b.extended_highest_seq, 0x1fffeu);
  EXPECT_EQ(b.jitter, 32u);
  EXPECT_EQ(b.last_sr, 0xe3e40506u);
  EXPECT_EQ(b.delay_since_last_sr, 65536u);
  ExpectReserializes(*sr, kSrBytes);
}

TEST(Rtcp, ReceiverReport) {
  auto rr = ReceiverReport::Parse(Header(kRrBytes));
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->sender_ssrc, 0x0a0b0c0du);
  ASSERT_EQ(rr->report_blocks.size(), 1u);
  EXPECT_EQ(rr->report_blocks[0].cumulative_lost, 5);
  ExpectReserializes(*rr, kRrBytes);
  EXPECT_FALSE(SenderReport::Parse(Header(kRrBytes)));
}

TEST(Rtcp, ReportBlockClampsLossToTwentyFourBits) {
  ReportBlock b;
  b.cumulative_lost = 0x1000000;
  uint8_t out[ReportBlock::kSize];
  b.Write(out);
  EXPECT_EQ(ReportBlock::Parse(out).cumulative_lost, 0x7fffff);
  b.cumulative_lost = -0x1000000;
  b.Write(out);
  EXPECT_EQ(ReportBlock::Parse(out).cumulative_lost, -0x800000);
}

TEST(Rtcp, SdesAndBye) {
  auto sdes = Sdes::Parse(Header(kSdesBytes));
  ASSERT_TRUE(sdes);
  ASSERT_EQ(sdes->chunks.size(), 1u);
  EXPECT_EQ(sdes->chunks[0].ssrc, 0x01020304u);
  EXPECT_EQ(sdes->chunks[0].cname, "abcde");
  ExpectReserializes(*sdes, kSdesBytes);

  auto bye = Bye::Parse(Header(kByeBytes));
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->ssrcs, std::vector<uint32_t>{0x01020304});
  EXPECT_EQ(bye->reason, "done");
  ExpectReserializes(*bye, kByeBytes);
}

TEST(Rtcp, SdesSkipsOtherItemsAndReadsSeveralChunks) {
  const Bytes two = {
      0x82, 0xca, 0x00, 0x06,                               // SC=2, 7 words
      0x00, 0x00, 0x00, 0x01, 0x06, 0x02, 'x', 'y',         // TOOL "xy"
      0x01, 0x01, 'c', 0x00,                                // CNAME "c", end
      0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 'd', 'd', 0, 0, 0, 0,  // CNAME "dd", end + pad
  };
  auto sdes = Sdes::Parse(Header(two));
  ASSERT_TRUE(sdes);
  ASSERT_EQ(sdes->chunks.size(), 2u);
  EXPECT_EQ(sdes->chunks[0].cname, "c");
  EXPECT_EQ(sdes->chunks[1].ssrc, 2u);
  EXPECT_EQ(sdes->chunks[1].cname, "dd");
}

TEST(Rtcp, NackRoundTripAndExpansion) {
  auto nack = Nack::Parse(Header(kNack));
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->sender_ssrc, 1u);
  EXPECT_EQ(nack->media_ssrc, 0x12345678u);
  EXPECT_EQ(nack->LostSequenceNumbers(), (std::vector<uint16_t>{100, 101, 103, 116}));
  ExpectReserializes(*nack, kNack);
}

TEST(Rtcp, NackBuildsItemsFromSequenceNumbers) {
  struct Case {
    std::vector<uint16_t> lost;
    std::vector<Nack::Item> items;
  };
  const Case cases[] = {
      {{5}, {{5, 0}}},
      {{5, 6, 21}, {{5, 0x8001}}},                  // 16 after the PID still fits
      {{5, 22}, {{5, 0}, {22, 0}}},                 // 17 after does not
      {{65534, 65535, 0, 2}, {{65534, 0x000b}}},    // across the wrap
      {{10, 10, 11}, {{10, 0x0001}}},               // duplicates collapse
      {{10, 3}, {{10, 0}, {3, 0}}},                 // going back starts a new item
  };
  for (const auto& c : cases) {
    const auto n = Nack::FromSequenceNumbers(1, 2, c.lost);
    EXPECT_EQ(n.items, c.items) << "first " << c.lost[0];
    std::vector<uint16_t> unique;
    for (uint16_t s : c.lost) {
      if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(s);
    }
    EXPECT_EQ(n.LostSequenceNumbers(), unique);
  }
}

TEST(Rtcp, PliFirRemb) {
  auto pli = Pli::Parse(Header(kPli));
  ASSERT_TRUE(pli);
  EXPECT_EQ(pli->sender_ssrc, 1u);
  EXPECT_EQ(pli->media_ssrc, 0x12345678u);
  ExpectReserializes(*pli, kPli);

  auto fir = Fir::Parse(Header(kFir));
  ASSERT_TRUE(fir);
  ASSERT_EQ(fir->entries.size(), 1u);
  EXPECT_EQ(fir->entries[0].ssrc, 0x12345678u);
  EXPECT_EQ(fir->entries[0].seq_nr, 7);
  ExpectReserializes(*fir, kFir);

  auto remb = Remb::Parse(Header(kRemb));
  ASSERT_TRUE(remb);
  EXPECT_EQ(remb->bitrate_bps, 1000000u);
  EXPECT_EQ(remb->ssrcs, std::vector<uint32_t>{0x12345678});

  // Each parser accepts only its own type and format.
  EXPECT_FALSE(Pli::Parse(Header(kFir)));
  EXPECT_FALSE(Fir::Parse(Header(kRemb)));
  EXPECT_FALSE(Remb::Parse(Header(kPli)));
  EXPECT_FALSE(Nack::Parse(Header(kPli)));
}

TEST(Rtcp, TransportFeedbackWithBothChunkKinds) {
  auto fb = TransportFeedback::Parse(Header(kTwcc));
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->SenderSsrc(), 1u);
  EXPECT_EQ(fb->MediaSsrc(), 0x12345678u);
  EXPECT_EQ(fb->BaseSequence(), 0xfff0);
  EXPECT_EQ(fb->ReferenceTime(), 256);
  EXPECT_EQ(fb->FeedbackCount(), 5);
  const auto& p = fb->Packets();
  ASSERT_EQ(p.size(), 30u);
  using R = TransportFeedback::PacketResult;
  EXPECT_EQ(p[0], (R{0xfff0, true, 4}));
  EXPECT_EQ(p[1], (R{0xfff1, true, -8}));
  EXPECT_EQ(p[2], (R{0xfff2, false, 0}));
  EXPECT_EQ(p[4], (R{0xfff4, true, 0}));
  EXPECT_EQ(p[6], (R{0xfff6, true, 255}));
  for (size_t i = 7; i < 27; ++i) EXPECT_FALSE(p[i].received) << i;
  EXPECT_EQ(p[27], (R{0x000b, true, 16}));
  EXPECT_EQ(p[29], (R{0x000d, true, 48}));
  ExpectReserializes(*fb, kTwcc);
}

TEST(Rtcp, TransportFeedbackBuiltFromArrivalsParsesBack) {
  const int64_t ref = 10 * 64000 + 1000;  // rounded down to 640 ms
  struct Arrival {
    uint16_t seq;
    int64_t at_us;
  };
  const Arrival arrivals[] = {
      {65534, ref + 500},     // 1.5 ms after the rounded reference: 6 ticks
      {0, ref + 70'000},      // 65535 lost; 68.5 ms later needs a large delta
      {1, ref + 69'000},      // arrived before the previous one: negative delta
      {2, ref + 69'260},      //
      {40, ref + 100'000},    // 37 lost in between
  };
  TransportFeedback fb(1, 2);
  fb.SetBase(65534, ref, 9);
  for (const auto& a : arrivals) ASSERT_TRUE(fb.AddReceivedPacket(a.seq, a.at_us)) << a.seq;
  Bytes out(fb.Size());
  ASSERT_EQ(fb.Serialize(out), out.size());
  EXPECT_EQ(out.size() % 4, 0u);
  auto parsed = TransportFeedback::Parse(Header(out));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Packets(), fb.Packets());
  EXPECT_EQ(parsed->Packets().size(), 43u);
  EXPECT_EQ(parsed->ReferenceTimeUs(), 640000);
  // Arrival times rebuilt from the deltas stay within one tick of the truth, without drift.
  int64_t t = parsed->ReferenceTimeUs();
  size_t next = 0;
  for (const auto& r : parsed->Packets()) {
    if (!r.received) continue;
    t += r.delta_ticks * TransportFeedback::kDeltaTickUs;
    EXPECT_EQ(r.seq, arrivals[next].seq);
    EXPECT_LE(t, arrivals[next].at_us);
    EXPECT_GT(t, arrivals[next].at_us - TransportFeedback::kDeltaTickUs) << r.seq;
    ++next;
  }
  EXPECT_EQ(next, std::size(arrivals));
}

TEST(Rtcp, TransportFeedbackRefusesWhatDoesNotFit) {
  TransportFeedback fb(1, 2);
  fb.SetBase(100, 0, 0);
  ASSERT_TRUE(fb.AddReceivedPacket(100, 1000));
  EXPECT_FALSE(fb.AddReceivedPacket(99, 2000));                           // behind the last one
  EXPECT_FALSE(fb.AddReceivedPacket(101, 1000 + 32768 * 250));            // delta past 16 bits
  EXPECT_TRUE(fb.AddReceivedPacket(101, 1000 + 32767 * 250));
  EXPECT_EQ(fb.Packets().size(), 2u);
  TransportFeedback empty(1, 2);
  Bytes out(64);
  EXPECT_EQ(empty.Serialize(out), 0u);
}

TEST(Rtcp, CompoundIteration) {
  Bytes compound = kRrBytes;
  compound.insert(compound.end(), kSdesBytes.begin(), kSdesBytes.end());
  compound.insert(compound.end(), kTwcc.begin(), kTwcc.end());
  CompoundReader reader(compound);
  std::vector<uint8_t> types;
  while (auto h = reader.Next()) types.push_back(h->type);
  EXPECT_FALSE(reader.Malformed());
  EXPECT_EQ(types, (std::vector<uint8_t>{kReceiverReport, kSdes, kRtpFeedback}));

  compound.push_back(0x80);  // a trailing partial header
  CompoundReader bad(compound);
  size_t n = 0;
  while (bad.Next()) ++n;
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(bad.Malformed());
}

TEST(Rtcp, RejectsMalformedInput) {
  auto with = [](Bytes b, size_t i, uint8_t v) {
    b[i] = v;
    return b;
  };
  // Headers that fail before any packet class sees them.
  const std::pair<const char*, Bytes> bad_headers[] = {
      {"empty", {}},
      {"three bytes", {0x80, 0xc9, 0x00}},
      {"version 1", with(kPli, 0, 0x41)},
      {"length past the end", with(kPli, 3, 0x03)},
      {"padding count zero", with(with(kByeBytes, 0, 0xa1), 15, 0)},
      {"padding count past the body", with(with(kByeBytes, 0, 0xa1), 15, 13)},
  };
  for (const auto& [name, bytes] : bad_headers) EXPECT_FALSE(ParseHeader(bytes)) << name;

  EXPECT_FALSE(SenderReport::Parse(Header(with(kSrBytes, 0, 0x82)))) << "RC past the body";
  EXPECT_FALSE(ReceiverReport::Parse(Header(with(kRrBytes, 0, 0x82)))) << "RC past the body";
  EXPECT_FALSE(Sdes::Parse(Header(with(kSdesBytes, 9, 0x09)))) << "item past the body";
  EXPECT_FALSE(Sdes::Parse(Header(with(kSdesBytes, 0, 0x82)))) << "chunk count past the body";
  EXPECT_FALSE(Bye::Parse(Header(with(kByeBytes, 8, 0x08)))) << "reason past the body";
  EXPECT_FALSE(Bye::Parse(Header(with(kByeBytes, 0, 0x85)))) << "SSRC count past the body";
  EXPECT_FALSE(Nack::Parse(Header(with(kNack, 3, 0x02)))) << "no FCI";
  EXPECT_FALSE(Remb::Parse(Header(with(kRemb, 12, 'X')))) << "not REMB";
  EXPECT_FALSE(Remb::Parse(Header(with(kRemb, 16, 0x02)))) << "SSRC count past the body";
  EXPECT_FALSE(TransportFeedback::Parse(Header(with(kTwcc, 15, 0x40)))) << "status count past the chunks";
  EXPECT_FALSE(TransportFeedback::Parse(Header(with(kTwcc, 15, 0x00)))) << "no statuses";
  EXPECT_FALSE(TransportFeedback::Parse(Header(with(kTwcc, 20, 0x7f)))) << "reserved run symbol";
  EXPECT_FALSE(TransportFeedback::Parse(Header(with(kTwcc, 20, 0xfc)))) << "reserved vector symbol";
  EXPECT_FALSE(TransportFeedback::Parse(Header(with(kTwcc, 24, 0xea)))) << "deltas past the end";
}

}  // namespace
}  // namespace webrtc::rtcp
