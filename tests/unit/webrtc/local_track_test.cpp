/*
 * Tests the local tracks that feed a Fanout. A sample track cuts frames into packets, numbers them
 * and stamps each receiver's SSRC and payload type. An RTP track forwards packets that are already
 * built, rewriting only those two fields. CollectingSink copies the fixed header and writes the
 * given SSRC and payload type into the copy, to mimic the bytes a receiver would put on the wire.
 * Take flushes the worker before it hands over what was collected. Chunks cuts frames into
 * 1000-byte pieces, so the packet counts are known in advance.
 */
#include "webrtc/local_track.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <mutex>

namespace webrtc {
namespace {

using namespace std::chrono_literals;

class CollectingSink : public RTPSink {
 public:
  // Refuses packets shorter than the fixed header. Otherwise it overwrites SSRC and PT only in a
  // copied header and appends the rest unchanged, so the sender's buffer is never touched; the
  // RTP-track test checks that.
  bool SendRTP(std::span<const uint8_t> packet, uint32_t ssrc, uint8_t pt) override {
    if (packet.size() < rtp::kFixedHeaderSize) return false;
    std::array<uint8_t, rtp::kFixedHeaderSize> header{};
    std::copy_n(packet.begin(), header.size(), header.begin());
    rtp::WriteSsrc(header, ssrc);
    rtp::WritePayloadType(header, pt);
    std::vector<uint8_t> copy(header.begin(), header.end());
    copy.insert(copy.end(), packet.begin() + header.size(), packet.end());
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(copy));
    return true;
  }
  // Posts a marker and waits on it, so every SendRTP queued on w before the call has run. It then
  // moves the packets out, leaving the sink empty for the next round.
  std::vector<std::vector<uint8_t>> Take(ice::Worker& w) {
    std::promise<void> flushed;
    w.Post([&] { flushed.set_value(); });
    flushed.get_future().wait();
    std::lock_guard lock(mutex_);
    return std::exchange(packets_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> packets_;
};

// A payloader that cuts frames into fixed pieces, so the test knows the packet count.
class Chunks : public codec::Payloader {
 public:
  // A 2500-byte frame gives pieces of 1000, 1000 and 500 bytes, so three packets. The check on
  // maxPayload makes sure the track leaves room for the fixed header within kMaxSamplePacketSize.
  base::Status Packetize(std::span<const uint8_t> frame, size_t maxPayload, codec::PayloadList& out) override {
    EXPECT_LE(maxPayload, kMaxSamplePacketSize - rtp::kFixedHeaderSize);
    for (size_t i = 0; i < frame.size(); i += 1000) {
      out.Begin();
      out.Append(frame.subspan(i, std::min<size_t>(1000, frame.size() - i)));
      out.End();
    }
    return {};
  }
};

TEST(LocalSampleTrack, PacketizesNumbersAndRewritesPerReceiver) {
  ice::Worker worker("w");
  auto track = NewLocalSampleTrack({"video/VP8", 90000, 0, "", {}}, "video", "s", std::make_unique<Chunks>());
  auto* bindable = dynamic_cast<BindableTrack*>(track.get());
  ASSERT_NE(bindable, nullptr);
  std::vector<uint8_t> frame(2500, 0xAB);
  EXPECT_TRUE(track->WriteSample({frame, 33ms, 0, 0}).has_value()) << "no receiver: nothing to do";

  auto sink = std::make_shared<CollectingSink>();
  // The receiver is bound only after the first write, so that write went to no one.
  bindable->Receivers().Bind({sink, &worker, 0xCAFE, 98});
  struct Row {
    uint16_t dropped;
    size_t packets;
    int seqGap;       // from the previous frame's last packet to this frame's first
    uint32_t tsGap;   // from the previous frame's timestamp
  };
  // Each 2500-byte frame makes three packets, and 33 ms at 90 kHz is 2970 ticks. Two dropped
  // packets before the third frame skip two sequence numbers, giving a gap of 1 + 2 = 3. They also
  // add one duration each to the timestamp: 3 × 2970.
  const Row rows[] = {{0, 3, 0, 0}, {0, 3, 1, 2970}, {2, 3, 3, 3 * 2970}, {0, 3, 1, 2970}};
  std::optional<uint16_t> lastSeq;
  std::optional<uint32_t> lastTs;
  for (const Row& r : rows) {
    ASSERT_TRUE(track->WriteSample({frame, 33ms, r.dropped, 12345}).has_value());
    const auto packets = sink->Take(worker);
    ASSERT_EQ(packets.size(), r.packets);
    for (size_t i = 0; i < packets.size(); ++i) {
      auto v = rtp::PacketView::Parse(packets[i]);
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(v->Ssrc(), 0xCAFEu);
      EXPECT_EQ(v->PayloadType(), 98);
      // Only the last packet of a frame carries the marker bit.
      EXPECT_EQ(v->Marker(), i + 1 == packets.size());
      EXPECT_LE(packets[i].size(), kMaxSamplePacketSize);
      if (lastSeq) {
        // Subtracting in uint16_t keeps the gap right when the sequence number wraps.
        EXPECT_EQ(uint16_t(v->SequenceNumber() - *lastSeq), i == 0 ? r.seqGap : 1);
      }
      if (lastTs && i == 0) {
        EXPECT_EQ(v->Timestamp() - *lastTs, r.tsGap);
      }
      if (i > 0) {
        EXPECT_EQ(v->Timestamp(), rtp::PacketView::Parse(packets[0])->Timestamp());
      }
      lastSeq = v->SequenceNumber();
    }
    lastTs = rtp::PacketView::Parse(packets[0])->Timestamp();
  }
}

// No payloader is passed and AV1 has none of its own, so creating the track fails and the error
// names the codec.
TEST(LocalSampleTrack, CodecWithoutPayloaderIsRefused) {
  auto t = NewLocalSampleTrack({"video/AV1", 90000, 0, "", {}}, "video", "s");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "no RTP payloader for video/AV1");
}

TEST(LocalRTPTrack, RewritesOnlySSRCAndPayloadTypeAndKeepsTheInputIntact) {
  ice::Worker worker("w");
  auto track = NewLocalRTPTrack({"audio/opus", 48000, 2, "", {}}, "audio", "s");
  auto sinkA = std::make_shared<CollectingSink>(), sinkB = std::make_shared<CollectingSink>();
  auto& fan = dynamic_cast<BindableTrack&>(*track).Receivers();
  fan.Bind({sinkA, &worker, 1111, 111});
  fan.Bind({sinkB, &worker, 2222, 109});
  rtp::Packet p;
  p.SetPayloadType(96);
  p.SetSequenceNumber(65535);
  p.SetTimestamp(777);
  p.SetSsrc(42);
  p.SetMarker(true);
  const uint8_t level = 0x7f;
  p.SetExtension(1, std::span(&level, 1));
  const std::vector<uint8_t> payload{1, 2, 3, 4, 5};
  p.SetPayload(payload);
  // The header extension makes the header longer than the fixed 12 bytes. Those extension bytes
  // follow byte 12, so the comparison of the tail below covers them too.
  std::vector<uint8_t> wire(p.Size());
  p.Serialize(wire);
  const auto before = wire;
  ASSERT_TRUE(track->WriteRTP(*rtp::PacketView::Parse(wire)).has_value());
  // The track was given a view parsed from wire, and wire must be byte-for-byte unchanged
  // afterwards.
  EXPECT_EQ(wire, before);
  for (auto [sink, ssrc, pt] : {std::tuple{sinkA.get(), 1111u, 111}, std::tuple{sinkB.get(), 2222u, 109}}) {
    const auto got = sink->Take(worker);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), before.size());
    auto v = rtp::PacketView::Parse(got[0]);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->Ssrc(), ssrc);
    EXPECT_EQ(v->PayloadType(), pt);
    // Everything after the SSRC, and the first byte, are the input's own.
    EXPECT_EQ(got[0][0], before[0]);
    // Byte 1 holds the marker in its top bit and the payload type in the low seven bits, so only
    // the marker is compared. Bytes 2 to 7 are the sequence number and timestamp. Bytes 8 to 11
    // are the rewritten SSRC and are skipped.
    EXPECT_EQ((got[0][1] & 0x80), (before[1] & 0x80));
    EXPECT_TRUE(std::equal(got[0].begin() + 2, got[0].begin() + 8, before.begin() + 2));
    EXPECT_TRUE(std::equal(got[0].begin() + 12, got[0].end(), before.begin() + 12));
  }
}

}  // namespace
}  // namespace webrtc
