/*
 * Tests the H.264 depacketizer and payloader. The depacketizer turns single NAL units, STAP-A and
 * FU-A into Annex B output and rejects other packet types and malformed packets. The tests also
 * cover frame-start detection, and how Annex B input is split and aggregated under a payload
 * limit. A round trip sends frames through RTP packets and the sample builder. The depacketizer is
 * driven per frame by BeginFrame, then Unmarshal for each packet, then EndFrame, and EndFrame can
 * still reject a frame whose packets each unmarshalled.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "webrtc/codec/h264.hpp"
#include "webrtc/codec/sample_builder.hpp"
#include "webrtc_codec/rtp_fixture.hpp"

namespace webrtc::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Puts a four-byte start code before each unit, so {{0x41, 0x9a}} becomes 00 00 00 01 41 9a; an
// empty list gives an empty buffer.
Bytes AnnexB(std::initializer_list<Bytes> nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// The packets of one frame through one depacketizer: the Annex B output, or nothing when
// the frame is unusable.
TEST(H264Depacketizer, Frames) {
  struct Case {
    std::string name;
    std::vector<Bytes> packets;
    std::optional<Bytes> want;
  };
  const Bytes sps = {0x67, 0x42, 0xc0, 0x1f};
  const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  // Each case is one frame; want is its exact Annex B output, or nullopt when Unmarshal or
  // EndFrame must reject it.
  const Case cases[] = {
      {"single NAL units", {{0x65, 0x88, 0x84}, {0x41, 0x9a}}, AnnexB({{0x65, 0x88, 0x84}, {0x41, 0x9a}})},
      {"type 23 is still a single NAL unit", {{0x17, 0x01}}, AnnexB({{0x17, 0x01}})},
      //        STAP-A  size 4 SPS                       size 4 PPS
      {"STAP-A",
       {{0x78, 0x00, 0x04, 0x67, 0x42, 0xc0, 0x1f, 0x00, 0x04, 0x68, 0xce, 0x3c, 0x80}},
       AnnexB({sps, pps})},
      //          FU indicator NRI=3 type 28; header S + type 5, then middle, then E
      {"FU-A",
       {{0x7c, 0x85, 0x01, 0x02}, {0x7c, 0x05, 0x03}, {0x7c, 0x45, 0x04}},
       AnnexB({{0x65, 0x01, 0x02, 0x03, 0x04}})},
      {"FU-A start and end in one packet", {{0x5c, 0xc1, 0x09}}, AnnexB({{0x41, 0x09}})},
      {"STAP-A then FU-A",
       {{0x78, 0x00, 0x04, 0x67, 0x42, 0xc0, 0x1f, 0x00, 0x04, 0x68, 0xce, 0x3c, 0x80}, {0x7c, 0x85, 0xaa}, {0x7c, 0x45, 0xbb}},
       AnnexB({sps, pps, {0x65, 0xaa, 0xbb}})},
      {"STAP-B", {{0x19, 0x00, 0x00, 0x00, 0x02, 0x41, 0x9a}}, std::nullopt},
      {"MTAP16", {{0x1a, 0x00}}, std::nullopt},
      {"MTAP24", {{0x1b, 0x00}}, std::nullopt},
      {"FU-B", {{0x1d, 0x85, 0x00, 0x00, 0x01}}, std::nullopt},
      {"type 0", {{0x00, 0x01}}, std::nullopt},
      {"type 30", {{0x1e, 0x01}}, std::nullopt},
      {"type 31", {{0x1f, 0x01}}, std::nullopt},
      {"unsupported after a good packet", {{0x65, 0x01}, {0x1f, 0x01}}, std::nullopt},
      {"empty payload", {{}}, std::nullopt},
      {"STAP-A without units", {{0x78}}, std::nullopt},
      {"STAP-A unit longer than the packet", {{0x78, 0x00, 0x05, 0x67, 0x42}}, std::nullopt},
      {"STAP-A unit of size 0", {{0x78, 0x00, 0x00}}, std::nullopt},
      {"STAP-A cut inside a size", {{0x78, 0x00, 0x01, 0x09, 0x00}}, std::nullopt},
      {"FU-A without header", {{0x7c}}, std::nullopt},
      {"FU-A fragment without its start", {{0x7c, 0x05, 0x03}, {0x7c, 0x45, 0x04}}, std::nullopt},
      {"FU-A start inside another", {{0x7c, 0x85, 0x01}, {0x7c, 0x85, 0x02}}, std::nullopt},
      {"FU-A fragment of another type", {{0x7c, 0x85, 0x01}, {0x7c, 0x41, 0x02}}, std::nullopt},
      {"frame ends inside an FU-A", {{0x7c, 0x85, 0x01}, {0x7c, 0x05, 0x02}}, std::nullopt},
  };
  H264Depacketizer d;  // one instance across frames, as in a real track
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Failing cases break out mid-frame and never reach EndFrame, so later cases only pass if
    // BeginFrame clears what the previous case left.
    d.BeginFrame();
    Bytes out;
    bool ok = true;
    for (const auto& p : c.packets) {
      const size_t before = out.size();
      // Unmarshal appends to out and reports how many bytes it added; the first error marks the
      // frame unusable and the remaining packets are not fed.
      auto r = d.Unmarshal(p, out);
      if (!r) {
        ok = false;
        break;
      }
      EXPECT_EQ(*r, out.size() - before);
    }
    // A frame whose packets all unmarshal can still fail here, as when an FU-A has its start but
    // never its end.
    if (ok) ok = d.EndFrame().has_value();
    EXPECT_EQ(ok, c.want.has_value());
    if (ok && c.want) {
      EXPECT_EQ(out, *c.want);
    }
  }
}

TEST(H264Depacketizer, FrameStart) {
  struct Case {
    Bytes payload;
    bool head;
  };
  // Single NAL units of at least two bytes, STAP-A, STAP-B and FU-A or FU-B packets with the start
  // bit count as frame starts; FU middles and ends do not.
  const Case cases[] = {
      {{}, false},
      {{0x65}, false},  // a NAL unit packet needs two bytes
      {{0x65, 0x88}, true},
      {{0x41, 0x9a}, true},
      {{0x78, 0x00}, true},              // STAP-A
      {{0x7c, 0x85}, true},              // FU-A start
      {{0x7c, 0x05}, false},             // FU-A middle
      {{0x7c, 0x45}, false},             // FU-A end
      {{0x1d, 0x85}, true},              // FU-B start
      {{0x1d, 0x05}, false},             // FU-B middle
      {{0x19, 0x00}, true},              // STAP-B: a frame start, but the frame is unusable
  };
  H264Depacketizer d;
  for (const auto& c : cases) {
    EXPECT_EQ(d.IsPartitionHead(c.payload), c.head) << ::testing::PrintToString(c.payload);
  }
}

TEST(H264Payloader, SplitsAndAggregates) {
  struct Case {
    std::string name;
    Bytes frame;
    size_t maxPayload;
    std::vector<Bytes> payloads;
  };
  const Bytes sps = {0x67, 0x42, 0xc0, 0x1f};
  const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  const Bytes idr = {0x65, 0x88, 0x84, 0x21, 0xa0};
  // With a limit of 13, the STAP-A of SPS and PPS takes exactly 13 bytes (1 header byte plus 2 ×
  // (2 size bytes + 4)), so the 5-byte IDR goes alone. With a limit of 4, each FU-A packet spends
  // 2 bytes on indicator and header. That leaves 2 data bytes, so the IDR's 4 bytes after its
  // header need two packets, and the 6-byte parameter set needs three, carrying 2, 2 and 1 bytes.
  const Case cases[] = {
      {"AUD and filler dropped, SPS+PPS+IDR in one STAP-A",
       AnnexB({{0x09, 0xf0}, sps, pps, idr, {0x0c, 0xff, 0xff}}),
       1188,
       {{0x78, 0, 4, 0x67, 0x42, 0xc0, 0x1f, 0, 4, 0x68, 0xce, 0x3c, 0x80, 0, 5, 0x65, 0x88, 0x84, 0x21, 0xa0}}},
      {"SPS+PPS ahead of an IDR that does not fit with them",
       AnnexB({sps, pps, idr}),
       13,
       {{0x78, 0, 4, 0x67, 0x42, 0xc0, 0x1f, 0, 4, 0x68, 0xce, 0x3c, 0x80}, idr}},
      {"FU-A for a unit over the limit",
       AnnexB({idr}),
       4,
       {{0x7c, 0x85, 0x88, 0x84}, {0x7c, 0x45, 0x21, 0xa0}}},
      {"three-byte start codes, trailing zeros, leading bytes without a start code",
       {0x41, 0x01, 0x00, 0x00, 0x01, 0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x41, 0x03, 0x00},
       1188,
       {{0x41, 0x01}, {0x41, 0x02}, {0x41, 0x03}}},
      {"reserved types dropped", AnnexB({{0x00, 0x01}, {0x18, 0x01}, {0x1c, 0x01}, {0x1f, 0x01}, {0x41, 0x01}}), 1188, {{0x41, 0x01}}},
      {"nothing to send", AnnexB({{0x09, 0xf0}}), 1188, {}},
      {"a lone parameter set that does not fit is fragmented",
       AnnexB({{0x67, 1, 2, 3, 4, 5}, {0x41, 0x09}}),
       4,
       {{0x7c, 0x87, 1, 2}, {0x7c, 0x07, 3, 4}, {0x7c, 0x47, 5}, {0x41, 0x09}}},
  };
  // Each case gets a fresh payloader, because parameter sets held back by one call go out with the
  // next frame, as the next test shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    H264Payloader p;
    PayloadList list;
    // Every case must succeed, including "nothing to send", which leaves the list empty.
    ASSERT_TRUE(p.Packetize(c.frame, c.maxPayload, list));
    std::vector<Bytes> got;
    for (size_t i = 0; i < list.Count(); ++i) got.emplace_back(list[i].begin(), list[i].end());
    EXPECT_EQ(got, c.payloads);
  }
}

TEST(H264Payloader, ParameterSetsWaitForTheNextFrame) {
  const Bytes sps = {0x67, 0x42, 0xc0, 0x1f};
  const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  H264Payloader p;
  PayloadList list;
  // A frame of only SPS and PPS produces no payloads; the payloader keeps them for later.
  ASSERT_TRUE(p.Packetize(AnnexB({sps, pps}), 1188, list));
  EXPECT_TRUE(list.Empty());
  // The kept parameter sets are sent ahead of the next frame's IDR, all three in one STAP-A.
  ASSERT_TRUE(p.Packetize(AnnexB({{0x65, 0x01}}), 1188, list));
  ASSERT_EQ(list.Count(), 1u);
  const Bytes want = {0x78, 0, 4, 0x67, 0x42, 0xc0, 0x1f, 0, 4, 0x68, 0xce, 0x3c, 0x80, 0, 2, 0x65, 0x01};
  EXPECT_EQ(Bytes(list[0].begin(), list[0].end()), want);
  EXPECT_FALSE(p.Packetize(AnnexB({{0x65, 0x01}}), 2, list));
}

// Payloader → RTP packets → reassembler: the frame that comes out is the frame that went in,
// without the NAL units the payloader drops.
TEST(H264Payloader, RoundTripThroughTheReassembler) {
  // The filler runs over 1..251, so the unit holds no zero byte and no start code can appear
  // inside it; the 5000 bytes force FU-A fragmentation.
  Bytes big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i % 251 + 1);
  big[0] = 0x65;
  Bytes slice(700, 0x5a);
  slice[0] = 0x41;
  const Bytes sps = {0x67, 0x42, 0xc0, 0x1f}, pps = {0x68, 0xce, 0x3c, 0x80};
  const std::vector<Bytes> frames = {
      AnnexB({{0x09, 0x10}, sps, pps, big}),
      AnnexB({slice, slice, {0x0c, 0xff}}),
      AnnexB({sps, pps, {0x65, 0x11, 0x22}}),
      AnnexB({slice}),
  };
  const std::vector<Bytes> want = {AnnexB({sps, pps, big}), AnnexB({slice, slice}), AnnexB({sps, pps, {0x65, 0x11, 0x22}}),
                                   AnnexB({slice})};
  // This is 1200 minus the 12-byte fixed RTP header, so every serialized packet stays within the
  // 1200 bytes checked below.
  constexpr size_t kMaxPayload = 1200 - 12;
  SampleBuilderSettings s;
  s.depacketizer = std::make_unique<H264Depacketizer>();
  auto b = *SampleBuilder::Create(std::move(s));
  H264Payloader p;
  PayloadList list;
  uint16_t seq = 65530;  // across the wrap
  std::vector<Frame> got;
  for (size_t f = 0; f < frames.size(); ++f) {
    list.Clear();
    ASSERT_TRUE(p.Packetize(frames[f], kMaxPayload, list));
    ASSERT_FALSE(list.Empty());
    for (size_t i = 0; i < list.Count(); ++i) {
      // All payloads of a frame share its timestamp, and only the last one carries the marker.
      const auto bytes = testing::RtpBytes(seq++, uint32_t(f * 3000), i + 1 == list.Count(), list[i]);
      EXPECT_LE(bytes.size(), 1200u);
      b.Push(testing::View(bytes));
      while (auto fr = b.Pop()) got.push_back(std::move(*fr));
    }
  }
  // The builder releases a frame only once the next one starts, so the last frame needs Flush.
  b.Flush();
  while (auto fr = b.Pop()) got.push_back(std::move(*fr));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].data, want[i]) << "frame " << i;
    // Every packet arrives, so no frame may report losses before it.
    EXPECT_EQ(got[i].droppedBefore, 0);
  }
}

}  // namespace
}  // namespace webrtc::codec
