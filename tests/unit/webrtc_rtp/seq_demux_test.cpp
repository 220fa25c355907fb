#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "webrtc/rtp/demux.hpp"
#include "webrtc/rtp/seq_num.hpp"

namespace webrtc::rtp {
namespace {

TEST(SeqNum, DiffAndNewerAcrossWrap) {
  struct Case {
    uint16_t a, b;
    int32_t diff;  // a - b on the circle
    bool newer;    // a after b
  };
  const Case cases[] = {
      {1, 0, 1, true},          {0, 1, -1, false},         {0, 65535, 1, true},
      {65535, 0, -1, false},    {5, 65530, 11, true},      {65530, 5, -11, false},
      {7, 7, 0, false},         {32767, 0, 32767, true},   {0, 32767, -32767, false},
      {32768, 0, -32768, true}, {0, 32768, -32768, false},  // half way: larger raw value wins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeqDiff(c.a, c.b), c.diff) << c.a << " vs " << c.b;
    EXPECT_EQ(SeqIsNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
}

TEST(SeqNum, ComparatorOrdersASetAcrossWrap) {
  std::set<uint16_t, SeqLess> s = {2, 65534, 0, 65535, 1};
  EXPECT_EQ(std::vector<uint16_t>(s.begin(), s.end()), (std::vector<uint16_t>{65534, 65535, 0, 1, 2}));
}

TEST(SeqNum, UnwrapperExtendsThroughWrapsAndReordering) {
  struct Step {
    uint16_t seq;
    int64_t want;
  };
  const Step steps[] = {
      {65534, 65534}, {65535, 65535}, {1, 65537},      {0, 65536},  // late packet from before 1
      {65533, 65533},                                                // late from before the wrap
      {30000, 65536 + 30000}, {60000, 65536 + 60000}, {10, 131072 + 10},  // forward, < half each
      {60000, 65536 + 60000},                                             // back to the last cycle
      {40000, 131072 + 40000 - 65536},  // more than half ahead of 10 reads as behind it
  };
  SeqUnwrapper u;
  for (const auto& s : steps) {
    EXPECT_EQ(u.Peek(s.seq), s.want) << s.seq;
    EXPECT_EQ(u.Update(s.seq), s.want) << s.seq;
  }
  EXPECT_EQ(u.Highest(), 131072 + 10);
}

TEST(SeqNum, UnwrapperPeekDoesNotCommit) {
  SeqUnwrapper u;
  u.Update(65535);
  EXPECT_EQ(u.Peek(0), 65536);
  EXPECT_EQ(u.Highest(), 65535);
  // First packet of a stream near zero; an older one maps below zero.
  SeqUnwrapper v;
  v.Update(3);
  EXPECT_EQ(v.Peek(65534), -2);
}

TEST(Demux, ClassifiesByFirstByteAndPacketType) {
  struct Case {
    std::vector<uint8_t> bytes;
    PacketKind want;
  };
  std::vector<uint8_t> rtp(12, 0);
  rtp[0] = 0x80;
  rtp[1] = 96;
  auto rtp_marker_pt127 = rtp;
  rtp_marker_pt127[1] = 0xff;
  auto rtcp_rr = rtp;
  rtcp_rr[1] = 201;
  auto rtcp_psfb = rtp;
  rtcp_psfb[1] = 206;
  auto pt_191 = rtp;
  pt_191[1] = 191;  // marker + PT 63: RTP
  auto pt_224 = rtp;
  pt_224[1] = 224;  // marker + PT 96: RTP
  const Case cases[] = {
      {{}, PacketKind::Unknown},
      {{0x00, 0x01, 0x00, 0x00}, PacketKind::Stun},
      {{0x03}, PacketKind::Stun},
      {{0x04}, PacketKind::Unknown},
      {{19}, PacketKind::Unknown},  // ZRTP range
      {{20, 0xfe, 0xfd}, PacketKind::Dtls},
      {{22, 0xfe, 0xfd}, PacketKind::Dtls},
      {{63}, PacketKind::Dtls},
      {{64, 0, 0, 4}, PacketKind::TurnChannel},
      {{79}, PacketKind::TurnChannel},
      {{80}, PacketKind::Unknown},
      {{127}, PacketKind::Unknown},
      {rtp, PacketKind::Rtp},
      {rtp_marker_pt127, PacketKind::Rtp},
      {pt_191, PacketKind::Rtp},
      {pt_224, PacketKind::Rtp},
      {rtcp_rr, PacketKind::Rtcp},
      {rtcp_psfb, PacketKind::Rtcp},
      {{0x80, 200, 0, 0}, PacketKind::Rtcp},
      {{0x80, 96, 0, 0}, PacketKind::Unknown},  // too short for RTP
      {{0x80}, PacketKind::Unknown},
      {{192, 96}, PacketKind::Unknown},
      {{255}, PacketKind::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Classify(c.bytes), c.want) << "first byte " << (c.bytes.empty() ? -1 : int(c.bytes[0])) << " size "
                                         << c.bytes.size();
  }
}

}  // namespace
}  // namespace webrtc::rtp
