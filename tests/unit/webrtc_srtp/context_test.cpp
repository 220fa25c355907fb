/*
 * Pairs a sender and a receiver Context built from the same key and salt, protects packets from
 * MakeRtp or MakeRtcp, then unprotects the wire bytes in place and compares them with the
 * plaintext. The parameterized tests run once per profile and cover reordering across a sequence
 * wrap, replay, tampering, buffer headroom and wrong keys. The receiver's Drops() counters are
 * checked so that each rejection is counted under its own reason. The last two tests check
 * Create's length rules and how exported keying material is split between the two DTLS roles.
 */
#include "webrtc/srtp/context.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "test_packets.hpp"
#include "webrtc/srtp/keying.hpp"

namespace webrtc::srtp {
namespace {

const auto kKey = Hex("E1F97A0D3E018BE0D64FA32C06DE4139");
const auto kSalt14 = Hex("0EC675AD498AFEEBB6960B3AABE6");
const auto kSalt12 = Hex("0EC675AD498AFEEBB6960B3A");

// kSalt12 is the first 12 bytes of kSalt14, so both profiles share the same salt prefix.
std::span<const uint8_t> SaltFor(Profile p) { return p == Profile::AeadAes128Gcm ? kSalt12 : kSalt14; }

Context Make(Profile p) {
  auto c = Context::Create(p, kKey, SaltFor(p));
  EXPECT_TRUE(c) << c.error().Message();
  return std::move(*c);
}

// Protects `plain` (sized exactly) and returns the wire bytes.
std::vector<uint8_t> Protect(Context& c, std::vector<uint8_t> plain, bool rtcp = false) {
  const size_t len = plain.size();
  // The headroom after `len` is where the trailer is written; Protect* takes the plaintext length
  // separately from the buffer size.
  plain.resize(len + kMaxRtcpOverhead);
  auto n = rtcp ? c.ProtectRTCP(plain, len) : c.ProtectRTP(plain, len);
  EXPECT_TRUE(n) << ToString(n.error());
  // On failure value_or(0) leaves an empty vector, so later checks fail on the content rather than
  // on a bogus size.
  plain.resize(n.value_or(0));
  return plain;
}

class SrtpContext : public ::testing::TestWithParam<Profile> {};

TEST_P(SrtpContext, RoundTripsAndReordersAcrossSequenceWrap) {
  auto tx = Make(GetParam());
  auto rx = Make(GetParam());
  // Sent in order across the wrap; received with the pre-wrap packets late, so the
  // receiver must pick ROC-1 for them and ROC+1 for the first post-wrap packet.
  const uint16_t sent[] = {65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2, 3};
  std::vector<std::vector<uint8_t>> wire;
  for (uint16_t seq : sent) wire.push_back(Protect(tx, MakeRtp(0xabc, seq)));
  // Seq 0 (index 6) arrives before 65533, 65534 and 65535, so the receiver's rollover counter has
  // already advanced when those late packets come in. It must then authenticate them with the
  // previous counter, while seq 0 itself needed the next one.
  const size_t order[] = {0, 1, 2, 6, 3, 7, 4, 5, 8, 9};
  for (size_t i : order) {
    auto pkt = wire[i];
    auto n = rx.UnprotectRTP(pkt);
    ASSERT_TRUE(n) << "seq " << sent[i] << ": " << ToString(n.error());
    pkt.resize(*n);
    EXPECT_EQ(pkt, MakeRtp(0xabc, sent[i])) << "seq " << sent[i];
  }
  // A wrong rollover guess shows up as an authentication failure, so a count of zero means every
  // guess was right.
  EXPECT_EQ(rx.Drops().auth_failed, 0u);
}

TEST_P(SrtpContext, RtcpRoundTripAndReplay) {
  auto tx = Make(GetParam());
  auto rx = Make(GetParam());
  for (uint32_t i = 0; i < 3; ++i) {
    const auto plain = MakeRtcp(0x5151, i);
    auto wire = Protect(tx, plain, true);
    // The wire grows by exactly the profile's RtcpOverhead, not by all the headroom Protect
    // reserved.
    ASSERT_EQ(wire.size(), plain.size() + RtcpOverhead(GetParam()));
    // UnprotectRTCP decrypts in place, so the replay needs a copy of the untouched wire bytes.
    auto copy = wire;
    auto n = rx.UnprotectRTCP(wire);
    ASSERT_TRUE(n) << ToString(n.error());
    wire.resize(*n);
    EXPECT_EQ(wire, plain);
    EXPECT_EQ(rx.UnprotectRTCP(copy).error(), Failure::kReplayed);
  }
  // One replay per iteration, three in all.
  EXPECT_EQ(rx.Drops().replayed, 3u);
}

TEST_P(SrtpContext, RejectsReplayAndPacketsOlderThanTheWindow) {
  auto tx = Make(GetParam());
  auto rx = Make(GetParam());
  const auto first = Protect(tx, MakeRtp(7, 100));
  std::vector<uint8_t> latest;
  // Only the last packet is kept; the receiver never sees the ones in between, so its top becomes
  // 100 + kReplayWindow + 5, which puts `first` 5 past the window's lower edge.
  for (uint16_t seq = 101; seq <= 100 + Context::kReplayWindow + 5; ++seq) latest = Protect(tx, MakeRtp(7, seq));
  auto pkt = latest;
  ASSERT_TRUE(rx.UnprotectRTP(pkt));
  pkt = latest;
  EXPECT_EQ(rx.UnprotectRTP(pkt).error(), Failure::kReplayed);
  pkt = first;  // authentic, but behind the window
  EXPECT_EQ(rx.UnprotectRTP(pkt).error(), Failure::kReplayed);
  // Both the duplicate and the packet behind the window are counted as replayed.
  EXPECT_EQ(rx.Drops().replayed, 2u);
}

TEST_P(SrtpContext, RejectsTamperingAndShortPackets) {
  auto tx = Make(GetParam());
  auto rx = Make(GetParam());
  const auto wire = Protect(tx, MakeRtp(9, 1));
  struct Case {
    const char* name;
    size_t flip;  // byte to flip; SIZE_MAX: none
    size_t cut;   // bytes to drop from the end
    Failure want;
  };
  // Byte 5 lies inside the 12-byte fixed RTP header. Cutting one byte fails authentication, not
  // the length check. Cutting wire.size() - 12 leaves only a bare header, which is rejected before
  // any authentication.
  const Case cases[] = {
      {"header", 5, 0, Failure::kAuthFailed},
      {"payload", 30, 0, Failure::kAuthFailed},
      {"tag", wire.size() - 1, 0, Failure::kAuthFailed},
      {"truncated tag", SIZE_MAX, 1, Failure::kAuthFailed},
      {"too short", SIZE_MAX, wire.size() - 12, Failure::kTooShort},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the genuine packet.
    auto pkt = wire;
    if (c.flip != SIZE_MAX) pkt[c.flip] ^= 0x01;
    pkt.resize(pkt.size() - c.cut);
    auto r = rx.UnprotectRTP(pkt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  EXPECT_EQ(rx.Drops().auth_failed, 4u);
  EXPECT_EQ(rx.Drops().too_short, 1u);
  // A forged packet must not have advanced anything: the genuine one still passes.
  auto pkt = wire;
  EXPECT_TRUE(rx.UnprotectRTP(pkt));
}

TEST_P(SrtpContext, ForgedRtcpIsRejectedAndDoesNotMoveTheWindow) {
  auto tx = Make(GetParam());
  auto rx = Make(GetParam());
  const auto wire = Protect(tx, MakeRtcp(1, 1), true);
  auto forged = wire;
  // The forgery carries the same index as the genuine packet, so the window could only stay
  // unchanged if it is updated after authentication.
  forged[10] ^= 0x80;
  EXPECT_EQ(rx.UnprotectRTCP(forged).error(), Failure::kAuthFailed);
  auto pkt = wire;
  EXPECT_TRUE(rx.UnprotectRTCP(pkt));
}

TEST_P(SrtpContext, ProtectNeedsRoomForTheTag) {
  auto tx = Make(GetParam());
  auto pkt = MakeRtp(1, 1);
  const size_t len = pkt.size();
  // One byte short of RtpOverhead is refused; exactly RtpOverhead succeeds.
  pkt.resize(len + RtpOverhead(GetParam()) - 1);
  EXPECT_EQ(tx.ProtectRTP(pkt, len).error(), Failure::kBufferTooSmall);
  pkt.resize(len + RtpOverhead(GetParam()));
  EXPECT_TRUE(tx.ProtectRTP(pkt, len));
}

TEST_P(SrtpContext, WrongKeyFailsAuthentication) {
  auto tx = Make(GetParam());
  auto other_key = kKey;
  other_key[0] ^= 1;
  auto rx = Context::Create(GetParam(), other_key, SaltFor(GetParam()));
  ASSERT_TRUE(rx);
  auto pkt = Protect(tx, MakeRtp(1, 1));
  EXPECT_EQ(rx->UnprotectRTP(pkt).error(), Failure::kAuthFailed);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SrtpContext,
                         ::testing::Values(Profile::AesCm128HmacSha1_80, Profile::AeadAes128Gcm));

TEST(SrtpContextCreate, RejectsWrongKeyAndSaltLengths) {
  // The HMAC profile takes a 14-byte salt and GCM a 12-byte one; a 15-byte key is refused for
  // either.
  EXPECT_FALSE(Context::Create(Profile::AesCm128HmacSha1_80, kKey, kSalt12));
  EXPECT_FALSE(Context::Create(Profile::AeadAes128Gcm, kKey, kSalt14));
  EXPECT_FALSE(Context::Create(Profile::AeadAes128Gcm, std::span(kKey).first(15), kSalt12));
}

TEST(SrtpKeying, SplitsExportByRole) {
  for (Profile p : {Profile::AesCm128HmacSha1_80, Profile::AeadAes128Gcm}) {
    std::vector<uint8_t> material(KeyingMaterialLength(p));
    // Each byte holds its own offset, so the values read back show where each part was taken from.
    for (size_t i = 0; i < material.size(); ++i) material[i] = uint8_t(i);
    const size_t salt = SaltLength(p);
    auto client = SplitKeyingMaterial(p, material, DtlsRole::Client);
    auto server = SplitKeyingMaterial(p, material, DtlsRole::Server);
    ASSERT_TRUE(client && server);
    // client key | server key | client salt | server salt
    EXPECT_EQ(client->local.key[0], 0);
    EXPECT_EQ(client->remote.key[0], 16);
    EXPECT_EQ(client->local.Salt()[0], 32);
    EXPECT_EQ(client->remote.Salt()[0], 32 + salt);
    EXPECT_EQ(client->remote.Salt().size(), salt);
    EXPECT_EQ(server->local.key, client->remote.key);
    EXPECT_EQ(server->remote.key, client->local.key);
    EXPECT_EQ(ToHex(server->local.Salt()), ToHex(client->remote.Salt()));
    // The two ends of a handshake can talk with what the split gives them.
    auto c_tx = Context::Create(p, client->local.key, client->local.Salt());
    auto s_rx = Context::Create(p, server->remote.key, server->remote.Salt());
    ASSERT_TRUE(c_tx && s_rx);
    auto pkt = Protect(*c_tx, MakeRtp(1, 1));
    EXPECT_TRUE(s_rx->UnprotectRTP(pkt));
    // Material one byte short of KeyingMaterialLength is refused.
    EXPECT_FALSE(SplitKeyingMaterial(p, std::span(material).first(material.size() - 1), DtlsRole::Client));
  }
}

}  // namespace
}  // namespace webrtc::srtp
