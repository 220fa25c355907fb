/*
 * Tests three parts: the ICE candidate line parser, the filter that picks usable remote candidates
 * from an offer, and the keepalive Binding Indication builder. ParseCandidateLine is checked field
 * by field on a full srflx line, then against lines that miss a part or hold an out-of-range
 * value. SelectRemoteCandidates gets a mixed offer and must return a normalised list without
 * duplicates.
 */
#include "webrtc/ice/candidate.hpp"

#include <gtest/gtest.h>

#include "webrtc/ice/keepalive.hpp"

namespace webrtc::ice {
namespace {

TEST(CandidateTest, ParsesFields) {
  auto f = ParseCandidateLine(
      "a=candidate:842163049 1 UDP 1677729535 203.0.113.7 46154 typ srflx raddr 10.0.0.2 rport "
      "46154 generation 0\r\n");
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->foundation, "842163049");
  EXPECT_EQ(f->component, 1u);
  // The transport is lowercased, so "UDP" in the input comes back as "udp".
  EXPECT_EQ(f->transport, "udp");
  EXPECT_EQ(f->priority, 1677729535u);
  EXPECT_EQ(f->address, "203.0.113.7");
  EXPECT_EQ(f->port, 46154);
  EXPECT_EQ(f->type, "srflx");

  // These are rejected in turn: empty input, a non-candidate attribute, a line without "typ", a
  // non-numeric component and a port above 65535.
  for (const char* bad : {"", "a=mid:0", "candidate:1 1 udp 1 1.2.3.4 5 host",
                          "candidate:1 x udp 1 1.2.3.4 5 typ host",
                          "candidate:1 1 udp 1 1.2.3.4 70000 typ host"}) {
    EXPECT_FALSE(ParseCandidateLine(bad)) << bad;
  }
}

TEST(CandidateTest, SelectsWhatTheAgentCanUse) {
  const std::vector<std::string> offer = {
      // audio m-line
      "candidate:1 1 udp 2122260223 192.168.1.4 50000 typ host generation 0",
      "candidate:2 1 udp 2122260223 3a2e7f1c-aaaa-bbbb-cccc-123456789abc.local 50001 typ host",
      "candidate:3 2 udp 2122260222 192.168.1.4 50002 typ host",   // RTCP component
      "candidate:4 1 tcp 1518280447 192.168.1.4 9 typ host tcptype active",
      "a=candidate:5 1 udp 1686052607 198.51.100.9 61000 typ srflx raddr 192.168.1.4 rport 50000",
      "garbage",
      // video m-line repeats the same transport addresses
      "candidate:1 1 udp 2122260223 192.168.1.4 50000 typ host generation 0",
      "candidate:6 1 UDP 2122260223 192.168.1.4 50000 typ host",
      "a=candidate:5 1 udp 1686052607 198.51.100.9 61000 typ srflx raddr 192.168.1.4 rport "
      "50000\r",
      "candidate:7 1 udp 41885439 203.0.113.1 3479 typ relay raddr 0.0.0.0 rport 0",
  };
  const std::vector<std::string> want = {
      "a=candidate:1 1 udp 2122260223 192.168.1.4 50000 typ host generation 0",
      "a=candidate:5 1 udp 1686052607 198.51.100.9 61000 typ srflx raddr 192.168.1.4 rport 50000",
      "a=candidate:7 1 udp 41885439 203.0.113.1 3479 typ relay raddr 0.0.0.0 rport 0",
  };
  EXPECT_EQ(SelectRemoteCandidates(offer), want);
}

TEST(KeepaliveTest, BindingIndicationWithFingerprint) {
  const std::string check = "123456789";
  // Pins Crc32 to the common CRC-32 check value for the ASCII digits 1 to 9.
  EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0xcbf43926u);

  const std::array<uint8_t, 12> id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto m = BindingIndication(id);
  const std::array<uint8_t, 8> header = {0x00, 0x11, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), m.begin()));
  EXPECT_TRUE(std::equal(id.begin(), id.end(), m.begin() + 8));
  // Bytes 24 to 27 hold the fingerprint, most significant byte first. It must equal the CRC-32 of
  // the first 20 bytes XORed with a fixed constant.
  const uint32_t fp = (uint32_t{m[24]} << 24) | (uint32_t{m[25]} << 16) |
                      (uint32_t{m[26]} << 8) | m[27];
  EXPECT_EQ(fp, Crc32({m.data(), 20}) ^ 0x5354554eu);
}

}  // namespace
}  // namespace webrtc::ice
