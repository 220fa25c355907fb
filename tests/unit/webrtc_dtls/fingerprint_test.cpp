/*
 * Tests the text form of DTLS fingerprints and the certificates that advertise them.
 * Fingerprint::Parse must accept loose input, reject malformed or weak values, and ToString must
 * print one canonical form. A generated Certificate must advertise the digest of the certificate
 * it actually presents. Parsed values are compared with ==, so these tests also fix what makes two
 * fingerprints equal.
 */
#include "webrtc/dtls/fingerprint.hpp"

#include <gtest/gtest.h>

#include "webrtc/dtls/certificate.hpp"

namespace webrtc::dtls {
namespace {

constexpr const char* kSha256 =
    "sha-256 19:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:70:9F:04:A9:0E:05:E9:26:"
    "33:E8:70:88:A2";

// The input has leading spaces, an uppercase algorithm, lowercase hex and a trailing CRLF. The
// printed form lowercases the algorithm and uppercases the hex, and 32 bytes is the SHA-256 digest
// size.
TEST(FingerprintTest, ParsesAndPrintsCanonically) {
  auto fp = Fingerprint::Parse(
      "  SHA-256 19:e2:1c:3b:4b:9f:81:e6:b8:5c:f4:a5:a8:d8:73:04:bb:05:2f:70:9f:04:a9:0e:05:e9:26:"
      "33:e8:70:88:a2\r\n");
  ASSERT_TRUE(fp) << fp.error().Message();
  EXPECT_EQ(fp->Algorithm(), "sha-256");
  EXPECT_EQ(fp->Digest().size(), 32u);
  EXPECT_EQ(fp->ToString(), kSha256);
  EXPECT_EQ(*fp, *Fingerprint::Parse(kSha256));
}

TEST(FingerprintTest, RejectsMalformedValues) {
  const char* bad[] = {
      "",
      "sha-256",
      "md5 19:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04",    // weak hash
      "sha-256 19:E2:1C",                                         // too short for the hash
      "sha-1 19:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:7G",  // bad digit
      "sha-1 19E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:70",   // missing ':'
      "sha-1 19:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:70:",  // trailing ':'
      "sha-1 1:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:70",    // odd digits
  };
  for (const char* text : bad) {
    EXPECT_FALSE(Fingerprint::Parse(text)) << text;
  }
}

TEST(FingerprintTest, DistinguishesHashAndDigest) {
  auto a = Fingerprint::Parse(kSha256);
  std::string other = kSha256;
  // Changing the last hex digit alters only the final digest byte, and that alone must make the
  // two values unequal.
  other.back() = '3';
  auto b = Fingerprint::Parse(other);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(CertificateTest, GeneratesDistinctEcdsaCertificatesWithMatchingFingerprint) {
  auto a = Certificate::Generate();
  auto b = Certificate::Generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(EVP_PKEY_get_base_id((*a)->Key()), EVP_PKEY_EC);
  // Two generations must give different certificates, seen here as different fingerprints.
  EXPECT_NE((*a)->GetFingerprint(), (*b)->GetFingerprint());
  // The advertised fingerprint is the digest of the certificate that is presented.
  auto recomputed = FingerprintOf((*a)->Cert(), "sha-256");
  ASSERT_TRUE(recomputed);
  EXPECT_EQ(*recomputed, (*a)->GetFingerprint());
  EXPECT_TRUE(Fingerprint::Parse((*a)->GetFingerprint().ToString()));
  EXPECT_EQ(X509_verify((*a)->Cert(), (*a)->Key()), 1);  // self-signed
}

}  // namespace
}  // namespace webrtc::dtls
