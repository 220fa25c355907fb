/*
 * Tests the RTP packet library. PacketView::Parse reads a byte span into header fields, CSRCs,
 * padding and an index of one-byte or two-byte header extensions. Packet::FromView and the Set*
 * methods build a mutable packet that Serialize writes out, and the Write* helpers patch
 * fixed-header fields in an existing buffer. Two hand-built fixtures drive parsing and byte-exact
 * reserialization, and a table of corrupted copies checks that each listed corruption makes Parse
 * return nothing.
 */
#include "webrtc/rtp/packet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webrtc::rtp {
namespace {

// One-byte extensions, a CSRC and padding.
const std::vector<uint8_t> kOneByte = {
    0xb1, 0xe0, 0x12, 0x34,  // V=2 P=1 X=1 CC=1 | M=1 PT=96 | seq 0x1234
    0xde, 0xad, 0xbe, 0xef,  // timestamp
    0x11, 0x22, 0x33, 0x44,  // SSRC
    0x55, 0x66, 0x77, 0x88,  // CSRC
    0xbe, 0xde, 0x00, 0x02,  // one-byte profile, 2 words
    0x31, 0x00, 0x2a,        // id 3, 2 bytes: transport-wide seq 42
    0x11, 'v', '0',          // id 1, 2 bytes: MID "v0"
    0x00, 0x00,              // padding to the word
    0xaa, 0xbb, 0xcc,        // payload
    0x00, 0x00, 0x03,        // 3 bytes of padding
};

// Two-byte extensions: needed for the empty element and for id 200.
const std::vector<uint8_t> kTwoByte = {
    0x90, 0x6f, 0x00, 0x01,  // V=2 X=1 | PT=111 | seq 1
    0x00, 0x00, 0x00, 0x00,  // timestamp
    0x00, 0x00, 0x00, 0x01,  // SSRC
    0x10, 0x00, 0x00, 0x03,  // two-byte profile, 3 words
    0x20, 0x00,              // id 32, empty
    0x05, 0x03, 'a', 'b', 'c',  // id 5, "abc"
    0xc8, 0x02, 0xff, 0xfe,  // id 200, 2 bytes
    0x00,                    // padding
    0x01,                    // payload
};

TEST(RtpPacket, ParsesOneByteExtensionsCsrcAndPadding) {
  auto v = PacketView::Parse(kOneByte);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Marker());
  EXPECT_EQ(v->PayloadType(), 96);
  EXPECT_EQ(v->SequenceNumber(), 0x1234);
  EXPECT_EQ(v->Timestamp(), 0xdeadbeef);
  EXPECT_EQ(v->Ssrc(), 0x11223344u);
  ASSERT_EQ(v->CsrcCount(), 1u);
  EXPECT_EQ(v->Csrc(0), 0x55667788u);
  // 28 bytes: 12 fixed, 4 for the CSRC, 4 for the extension header and 8 (2 words) of elements.
  EXPECT_EQ(v->HeaderSize(), 28u);
  // The last byte, 3, counts itself among the padding, leaving 34 - 28 - 3 = 3 payload bytes.
  EXPECT_EQ(v->PaddingSize(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(v->Payload().begin(), v->Payload().end()), (std::vector<uint8_t>{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(v->ExtensionProfile(), kOneByteExtensionProfile);
  EXPECT_EQ(v->ExtensionCount(), 2u);
  EXPECT_EQ(v->TransportSequenceNumber(3), 42);
  EXPECT_EQ(v->StringExtension(1), "v0");
  // The id 3 element header sits at offset 20, right after the extension header, so its data
  // starts at 21.
  EXPECT_EQ(v->ExtensionOffset(3), 21u);
  // Absent, or present with a size the type does not allow.
  EXPECT_FALSE(v->TransportSequenceNumber(4));
  // Id 3 is present but holds 2 bytes while abs-send-time needs 3, so the getter refuses it; id 0
  // never names an element.
  EXPECT_FALSE(v->AbsSendTime(3));
  EXPECT_TRUE(v->Extension(0).empty());
}

TEST(RtpPacket, ParsesTwoByteExtensions) {
  auto v = PacketView::Parse(kTwoByte);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ExtensionCount(), 3u);
  // The element is present (an offset is returned) yet empty; the one-byte form cannot express
  // zero length, which is why this fixture uses the two-byte profile.
  EXPECT_TRUE(v->ExtensionOffset(32));
  EXPECT_TRUE(v->Extension(32).empty());
  EXPECT_EQ(v->StringExtension(5), "abc");
  EXPECT_EQ(v->TransportSequenceNumber(200), 0xfffe);
  EXPECT_EQ(v->Payload().size(), 1u);
}

TEST(RtpPacket, SerializesParsedFixturesBackToTheSameBytes) {
  for (const auto* fixture : {&kOneByte, &kTwoByte}) {
    auto v = PacketView::Parse(*fixture);
    ASSERT_TRUE(v);
    const Packet p = Packet::FromView(*v);
    // Serialize must reproduce extension padding and trailing padding exactly; a buffer one byte
    // short of Size() yields 0.
    ASSERT_EQ(p.Size(), fixture->size());
    std::vector<uint8_t> out(p.Size());
    ASSERT_EQ(p.Serialize(out), fixture->size());
    EXPECT_EQ(out, *fixture);
    std::vector<uint8_t> small(p.Size() - 1);
    EXPECT_EQ(p.Serialize(small), 0u);
  }
}

TEST(RtpPacket, SetsAndReplacesExtensions) {
  const std::vector<uint8_t> payload(100, 0x5a);
  Packet p;
  p.SetPayloadType(111);
  p.SetSequenceNumber(65535);
  p.SetSsrc(0xcafe);
  p.SetPayload(payload);
  ASSERT_TRUE(p.SetStringExtension(1, "audio"));
  ASSERT_TRUE(p.SetTransportSequenceNumber(3, 7));
  // With the same 2-byte size, the value is overwritten in place; the shorter MID below forces the
  // later elements to move up so no gap remains.
  ASSERT_TRUE(p.SetTransportSequenceNumber(3, 8));  // same size: in place
  ASSERT_TRUE(p.SetStringExtension(1, "a"));        // shorter: moved, the rest compacted
  // 0x85 sets the voice-activity bit (0x80) and level 5.
  const uint8_t level = 0x85;
  ASSERT_TRUE(p.SetExtension(4, {&level, 1}));
  std::vector<uint8_t> out(p.Size());
  ASSERT_EQ(p.Serialize(out), out.size());
  auto v = PacketView::Parse(out);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ExtensionProfile(), kOneByteExtensionProfile);
  EXPECT_EQ(v->StringExtension(1), "a");
  EXPECT_EQ(v->TransportSequenceNumber(3), 8);
  ASSERT_TRUE(v->GetAudioLevel(4));
  EXPECT_TRUE(v->GetAudioLevel(4)->voiceActivity);
  EXPECT_EQ(v->GetAudioLevel(4)->level, 5);
  EXPECT_EQ(v->Payload().size(), payload.size());
  EXPECT_EQ(v->SequenceNumber(), 65535);

  // An id above 14 switches the block to the two-byte form.
  ASSERT_TRUE(p.SetStringExtension(20, "rid"));
  // Adding an element changed Size(), so the output buffer is resized before serializing.
  out.assign(p.Size(), 0);
  ASSERT_EQ(p.Serialize(out), out.size());
  v = PacketView::Parse(out);
  ASSERT_TRUE(v);
  // The low four bits of a two-byte profile are free, so only the upper bits are compared; the
  // existing elements carry over to the new form.
  EXPECT_EQ(v->ExtensionProfile() & 0xfff0, kTwoByteExtensionProfile);
  EXPECT_EQ(v->StringExtension(20), "rid");
  EXPECT_EQ(v->TransportSequenceNumber(3), 8);

  EXPECT_TRUE(p.RemoveExtension(20));
  EXPECT_FALSE(p.RemoveExtension(20));
  // Id 0 cannot be set.
  EXPECT_FALSE(p.SetExtension(0, {&level, 1}));
}

TEST(RtpPacket, RewritesHeaderFieldsInPlace) {
  auto bytes = kOneByte;
  WriteSequenceNumber(bytes, 0xbeef);
  WriteTimestamp(bytes, 0x01020304);
  WriteSsrc(bytes, 0x0a0b0c0d);
  // Payload type shares its byte with the marker bit, so rewriting it must leave the marker set.
  WritePayloadType(bytes, 98);
  auto v = PacketView::Parse(bytes);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->SequenceNumber(), 0xbeef);
  EXPECT_EQ(v->Timestamp(), 0x01020304u);
  EXPECT_EQ(v->Ssrc(), 0x0a0b0c0du);
  EXPECT_EQ(v->PayloadType(), 98);
  EXPECT_TRUE(v->Marker());
}

TEST(RtpPacket, RejectsMalformedInput) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  auto with = [](std::vector<uint8_t> b, size_t i, uint8_t v) {
    b[i] = v;
    return b;
  };
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  // Corruptions: 0x71 gives version 1; 0x9f sets CC to 15, needing 60 CSRC bytes; 0x09 at byte 19
  // claims 9 extension words; cutting at 14 leaves half an extension header; a last byte of 0 or
  // 10 is a padding count of zero or more than the 6 bytes after the header; 0x1f at 23 makes id 1
  // claim 16 bytes of an 8-byte block; 0x09 at 24 makes id 200 claim 9 bytes; cutting one byte
  // leaves 0 as the padding count.
  const Case cases[] = {
      {"empty", {}},
      {"shorter than the fixed header", std::vector<uint8_t>(11, 0x80)},
      {"version 1", with(kOneByte, 0, 0x71)},
      {"CSRC count past the end", with(kTwoByte, 0, 0x9f)},
      {"extension length past the end", with(kOneByte, 19, 0x09)},
      {"extension header cut", std::vector<uint8_t>(kTwoByte.begin(), kTwoByte.begin() + 14)},
      {"padding count zero", with(kOneByte, kOneByte.size() - 1, 0)},
      {"padding count past the header", with(kOneByte, kOneByte.size() - 1, 10)},
      {"one-byte element past its block", with(kOneByte, 23, 0x1f)},
      {"two-byte element past its block", with(kTwoByte, 24, 0x09)},
      {"padding cut away", cut(kOneByte, 1)},
  };
  for (const auto& c : cases) EXPECT_FALSE(PacketView::Parse(c.bytes)) << c.name;
}

TEST(RtpPacket, PaddingMayTakeTheWholePayload) {
  // The P bit is set and the last byte counts 4, so every byte after the 12-byte header is padding
  // and the payload is empty.
  const std::vector<uint8_t> bytes = {0xa0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4};
  auto v = PacketView::Parse(bytes);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Payload().empty());
  EXPECT_EQ(v->PaddingSize(), 4u);
}

TEST(RtpPacket, UnknownExtensionProfileIsCarriedButNotIndexed) {
  std::vector<uint8_t> bytes = {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                0x12, 0x34, 0x00, 0x01, 0x31, 0x00, 0x2a, 0x00, 0x77};
  // Profile 0x1234 is neither the one-byte nor the two-byte form, so its one word is skipped
  // unindexed and the byte after it is payload.
  auto v = PacketView::Parse(bytes);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ExtensionProfile(), 0x1234);
  EXPECT_EQ(v->ExtensionCount(), 0u);
  EXPECT_EQ(v->Payload().size(), 1u);
}

}  // namespace
}  // namespace webrtc::rtp
