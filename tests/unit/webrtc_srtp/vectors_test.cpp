// Published test vectors: RFC 3711 appendix B (key derivation, AES-CM keystream) and
// RFC 7714 sections 16-17 (AEAD_AES_128_GCM packets).
#include <gtest/gtest.h>

#include "hex.hpp"
#include "webrtc/srtp/cipher.hpp"
#include "webrtc/srtp/context.hpp"
#include "webrtc/srtp/kdf.hpp"

namespace webrtc::srtp {
namespace {

// Derives three session keys of different labels from one master key and salt, and checks each
// against its expected hex. The label printed on failure shows which case broke.
TEST(SrtpKdf, Rfc3711AppendixB3) {
  const auto key = Hex("E1F97A0D3E018BE0D64FA32C06DE4139");
  const auto salt = Hex("0EC675AD498AFEEBB6960B3AABE6");
  // DeriveSessionKey takes a fixed-extent 16-byte span, so the vector is wrapped, which needs key
  // to hold at least 16 bytes.
  const std::span<const uint8_t, 16> k(key.data(), 16);
  struct Case {
    KdfLabel label;
    size_t length;
    const char* want;
  };
  const Case cases[] = {
      {KdfLabel::kRtpEncryption, 16, "C61E7A93744F39EE10734AFE3FF7A087"},
      {KdfLabel::kRtpSalt, 14, "30CBBC08863D8C85D49DB34A9AE1"},
      {KdfLabel::kRtpAuthentication, 94,
       "CEBE321F6FF7716B6FD4AB49AF256A15 6D38BAA48F0A0ACF3C34E2359E6CDBCE E049646C43D9327AD175578EF7227098"
       "6371C10C9A369AC2F94A8C5FBCDDDC25 6D6E919A48B610EF17C2041E47403576 6B68642C59BBFC2F34DB60DBDFB2"},
  };
  for (const auto& c : cases) {
    // Each label asks for a different length (16, 14, 94), so out is sized per case and the
    // derivation must fill whatever length it is given.
    std::vector<uint8_t> out(c.length);
    ASSERT_TRUE(DeriveSessionKey(k, salt, c.label, out));
    // Both sides go through ToHex, so the comparison is on bytes, not on how the literal is spaced
    // or cased.
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.want))) << int(c.label);
  }
}

TEST(SrtpCipher, Rfc3711AppendixB2Keystream) {
  const auto key = Hex("2B7E151628AED2A6ABF7158809CF4F3C");
  auto ctr = AesCtr::Create(std::span<const uint8_t, 16>(key.data(), 16));
  // ASSERT stops the test before ctr is dereferenced if key setup failed.
  ASSERT_TRUE(ctr);
  // Session salt F0F1..FD, SSRC 0, index 0: the counter blocks run F0..FD0000 upwards.
  std::array<uint8_t, 16> iv{};
  const auto salt = Hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD");
  std::copy(salt.begin(), salt.end(), iv.begin());
  // 16 * 0xff02 bytes is 0xff02 counter blocks. The second check reads three blocks starting at
  // block 0xfeff, ending exactly at the buffer's end.
  std::vector<uint8_t> stream(16 * 0xff02, 0);
  for (int round = 0; round < 2; ++round) {  // the second proves the IV reset per call
    // Zeroing before each round makes Apply's XOR output equal the raw keystream, so both rounds
    // match the same expected bytes.
    std::fill(stream.begin(), stream.end(), 0);
    ASSERT_TRUE(ctr->Apply(iv, stream.data(), stream.size()));
    const std::span<const uint8_t> s(stream);
    EXPECT_EQ(ToHex(s.subspan(0, 48)), ToHex(Hex("E03EAD0935C95E80E166B16DD92B4EB4"
                                                 "D23513162B02D0F72A43A2FE4A5F97AB"
                                                 "41E95B3BB0A2E8DD477901E4FCA894C0")));
    EXPECT_EQ(ToHex(s.subspan(16 * 0xfeff, 48)), ToHex(Hex("EC8CDF7398607CB0F2D21675EA9EA1E4"
                                                           "362B7C3C6773516318A077D7FC5073AE"
                                                           "6A2CC3787889374FBEB4C81B17BA6C44")));
  }
}

// RFC 7714 states session keys, so these go below the key derivation.
Context Rfc7714Context() {
  static const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  static const auto salt = Hex("517569642070726f2071756f");
  // The same key set serves both directions, so two contexts built here can protect and unprotect
  // each other's packets.
  const Context::SessionKeySet keys{key, salt, {}};
  auto ctx = Context::FromSessionKeys(Profile::AeadAes128Gcm, keys, keys);
  EXPECT_TRUE(ctx) << ctx.error().Message();
  return std::move(*ctx);
}

const char* kRtpPlain =
    "8040f17b 8041f8d3 5501a0b2 47616c6c 69612065 7374206f 6d6e6973 20646976 69736120 696e2070"
    "61727465 73207472 6573";
const char* kRtpProtected =
    "8040f17b 8041f8d3 5501a0b2 f24de3a3 fb34de6c acba861c 9d7e4bca be633bd5 0d294e6f 42a5f47a"
    "51c7d19b 36de3adf 8833899d 7f27beb1 6a9152cf 765ee439 0cce";

TEST(SrtpGcmVectors, Rfc7714Section16ProtectAndUnprotect) {
  auto sender = Rfc7714Context();
  auto packet = Hex(kRtpPlain);
  const size_t plain_len = packet.size();
  // ProtectRTP appends the tag in place, so the buffer is grown by the maximum overhead first and
  // then trimmed to the returned length.
  packet.resize(plain_len + kMaxRtpOverhead);
  auto n = sender.ProtectRTP(packet, plain_len);
  ASSERT_TRUE(n);
  packet.resize(*n);
  EXPECT_EQ(ToHex(packet), ToHex(Hex(kRtpProtected)));

  // A separate context built from the same keys checks unprotection without depending on any state
  // the sender kept after protecting.
  auto receiver = Rfc7714Context();
  auto wire = Hex(kRtpProtected);
  auto m = receiver.UnprotectRTP(wire);
  ASSERT_TRUE(m);
  // Unprotection works in place and returns the plaintext length, so resize drops the trailing
  // authentication bytes.
  wire.resize(*m);
  EXPECT_EQ(ToHex(wire), ToHex(Hex(kRtpPlain)));
}

TEST(SrtpGcmVectors, Rfc7714Section17UnprotectRtcp) {
  auto receiver = Rfc7714Context();
  auto wire = Hex(
      "81c8000d 4d617273 63e94885 dcdab67c a727d766 2f6b7e99 7ff5c0f7 6c06f32d c676a5f1 730d6fda"
      "4ce09b46 86303ded 0bb9275b c84aa458 96cf4d2f c5abf872 45d9eade 800005d4");
  auto n = receiver.UnprotectRTCP(wire);
  // Only the receive direction is checked for RTCP. The returned length is shorter than the wire
  // input, and resize keeps just the decrypted part.
  ASSERT_TRUE(n) << ToString(n.error());
  wire.resize(*n);
  EXPECT_EQ(ToHex(wire), ToHex(Hex("81c8000d 4d617273 4e545031 4e545032 52545020 0000042a 0000e930 4c756e61"
                                   "deadbeef deadbeef deadbeef deadbeef deadbeef")));
}

}  // namespace
}  // namespace webrtc::srtp
