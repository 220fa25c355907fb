// Round trips against libsrtp2, an independent implementation: ours protects and libsrtp2
// unprotects, and the other way round, for both profiles, RTP across a sequence wrap and
// RTCP.
#if __has_include(<srtp2/srtp.h>)
#include <srtp2/srtp.h>

#include <gtest/gtest.h>

#include <memory>

#include "hex.hpp"
#include "test_packets.hpp"
#include "webrtc/srtp/context.hpp"

namespace webrtc::srtp {
namespace {

// These vectors are shared by both sides: our Context and the libsrtp2 session are built from the
// same key and salt.
const auto kKey = Hex("00112233445566778899aabbccddeeff");
const auto kSalt = Hex("a0a1a2a3a4a5a6a7a8a9aaabacad");

struct SrtpDealloc {
  void operator()(srtp_ctx_t* s) const { srtp_dealloc(s); }
};
using LibSession = std::unique_ptr<srtp_ctx_t, SrtpDealloc>;

LibSession MakeLib(Profile p, bool outbound) {
  // The static makes srtp_init run only once per process, however many tests call MakeLib.
  static const bool initialized = srtp_init() == srtp_err_status_ok;
  EXPECT_TRUE(initialized);
  srtp_policy_t policy{};
  // The GCM profile uses a 16-byte tag, and the other profile uses libsrtp's default RTP and RTCP
  // policies.
  if (p == Profile::AeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  }
  std::vector<uint8_t> key = kKey;
  // libsrtp takes the key followed directly by the salt in one buffer; only SaltLength(p) bytes of
  // the 14-byte kSalt are appended, so GCM gets 12.
  key.insert(key.end(), kSalt.begin(), kSalt.begin() + long(SaltLength(p)));
  policy.key = key.data();
  // The flag selects whether the session protects (any outbound SSRC) or unprotects (any inbound
  // SSRC).
  policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.window_size = 1024;
  srtp_t session = nullptr;
  EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
  return LibSession(session);
}

Context MakeOurs(Profile p) {
  // The salt is cut to the profile's length, matching the bytes MakeLib appends.
  auto c = Context::Create(p, kKey, std::span(kSalt).first(SaltLength(p)));
  EXPECT_TRUE(c) << c.error().Message();
  return std::move(*c);
}

// 65535 to 0 is a wrap, so both implementations must advance their rollover counter the same way.
const uint16_t kWrapSeqs[] = {65533, 65534, 65535, 0, 1, 2};

class LibSrtpInterop : public ::testing::TestWithParam<Profile> {};

TEST_P(LibSrtpInterop, OursToLibsrtpRtpAcrossWrap) {
  auto ours = MakeOurs(GetParam());
  auto lib = MakeLib(GetParam(), false);
  for (uint16_t seq : kWrapSeqs) {
    const auto plain = MakeRtp(0x1234, seq, 1100);
    auto buf = plain;
    buf.resize(plain.size() + kMaxRtpOverhead);
    auto n = ours.ProtectRTP(buf, plain.size());
    ASSERT_TRUE(n);
    // srtp_unprotect reads the wire length through `len` and writes the plaintext length back.
    int len = int(*n);
    ASSERT_EQ(srtp_unprotect(lib.get(), buf.data(), &len), srtp_err_status_ok) << "seq " << seq;
    buf.resize(size_t(len));
    EXPECT_EQ(buf, plain) << "seq " << seq;
  }
}

TEST_P(LibSrtpInterop, LibsrtpToOursRtpAcrossWrap) {
  auto ours = MakeOurs(GetParam());
  auto lib = MakeLib(GetParam(), true);
  for (uint16_t seq : kWrapSeqs) {
    const auto plain = MakeRtp(0x1234, seq, 1100);
    auto buf = plain;
    // The extra room holds the trailer libsrtp appends during protect.
    buf.resize(plain.size() + SRTP_MAX_TRAILER_LEN);
    int len = int(plain.size());
    ASSERT_EQ(srtp_protect(lib.get(), buf.data(), &len), srtp_err_status_ok);
    buf.resize(size_t(len));
    auto n = ours.UnprotectRTP(buf);
    ASSERT_TRUE(n) << "seq " << seq << ": " << ToString(n.error());
    buf.resize(*n);
    EXPECT_EQ(buf, plain) << "seq " << seq;
  }
}

TEST_P(LibSrtpInterop, RtcpBothWays) {
  // Each direction has its own pair of sessions, so the two directions keep separate RTCP index
  // and replay state.
  auto ours_tx = MakeOurs(GetParam());
  auto ours_rx = MakeOurs(GetParam());
  auto lib_rx = MakeLib(GetParam(), false);
  auto lib_tx = MakeLib(GetParam(), true);
  for (uint32_t i = 0; i < 4; ++i) {
    const auto plain = MakeRtcp(0x4321, i);
    auto buf = plain;
    // RTCP buffers get 4 bytes more than SRTP_MAX_TRAILER_LEN, the same in both directions.
    buf.resize(plain.size() + SRTP_MAX_TRAILER_LEN + 4);
    auto n = ours_tx.ProtectRTCP(buf, plain.size());
    ASSERT_TRUE(n);
    int len = int(*n);
    ASSERT_EQ(srtp_unprotect_rtcp(lib_rx.get(), buf.data(), &len), srtp_err_status_ok) << i;
    buf.resize(size_t(len));
    EXPECT_EQ(buf, plain);

    // The buffer is reset to plaintext before the reverse direction, where libsrtp protects and
    // ours unprotects.
    buf = plain;
    buf.resize(plain.size() + SRTP_MAX_TRAILER_LEN + 4);
    len = int(plain.size());
    ASSERT_EQ(srtp_protect_rtcp(lib_tx.get(), buf.data(), &len), srtp_err_status_ok);
    buf.resize(size_t(len));
    auto m = ours_rx.UnprotectRTCP(buf);
    ASSERT_TRUE(m) << i << ": " << ToString(m.error());
    buf.resize(*m);
    EXPECT_EQ(buf, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, LibSrtpInterop,
                         ::testing::Values(Profile::AesCm128HmacSha1_80, Profile::AeadAes128Gcm));

}  // namespace
}  // namespace webrtc::srtp
#endif
