// A publisher's video reaches the room's video track only when it is in the codec that track
// sends: a later publisher in another codec would otherwise have its frames packetized in the
// wrong payload format and sent to viewers as packets no decoder can use.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <future>
#include <memory>
#include <vector>

#include "auth/support.hpp"
#include "handler/whip.hpp"
#include "room/room.hpp"
#include "webrtc/ice/worker.hpp"
#include "webrtc/local_track.hpp"
#include "webrtc/remote_track.hpp"
#include "webrtc/rtp/packet.hpp"

namespace {

// Counts the frames the room's track is asked to packetize.
class CountingPayloader final : public webrtc::codec::Payloader {
 public:
  explicit CountingPayloader(int& frames) : frames_(frames) {}
  base::Status Packetize(std::span<const uint8_t>, size_t, webrtc::codec::PayloadList& out) override {
    ++frames_;
    out.Begin();
    out.Append(uint8_t{0});
    out.End();
    return {};
  }

 private:
  int& frames_;
};

webrtc::RTPCodecCapability Capability(const char* mime) {
  webrtc::RTPCodecCapability c;
  c.mimeType = mime;
  c.clockRate = 90000;
  return c;
}

// A one-packet frame that the codec's depacketizer takes as a frame start.
std::vector<uint8_t> OnePacketFrame(const std::string& mime, uint16_t seq) {
  const std::vector<uint8_t> vp8 = {0x10, 0xaa, 0xbb};   // start-of-partition bit set
  const std::vector<uint8_t> h264 = {0x65, 0x88, 0x84};  // single NAL unit, IDR slice
  webrtc::rtp::Packet p;
  p.SetPayloadType(96);
  p.SetSsrc(0x5eed);
  p.SetSequenceNumber(seq);
  p.SetTimestamp(uint32_t(seq) * 3000);
  p.SetMarker(true);
  p.SetPayload(mime == "video/VP8" ? vp8 : h264);
  std::vector<uint8_t> bytes(p.Size());
  bytes.resize(p.Serialize(bytes));
  return bytes;
}

struct Case {
  const char* incoming;
  int written;          // frames packetized by the room's VP8 track
  size_t warnings;      // "stream.publish.codec.mismatch" lines
};

TEST(PublisherTracks, FramesReachTheRoomTrackOnlyInItsCodec) {
  for (const Case c : {Case{"video/VP8", 2, 0}, Case{"video/H264", 0, 1}}) {
    SCOPED_TRACE(c.incoming);
    testsupport::LogCapture logs;
    boost::asio::io_context io;
    auto room = room::New("r1", "t1", io.get_executor());
    int packetized = 0;
    // The room's track was made for an earlier VP8 publisher.
    room->SetVideoTrack(webrtc::NewLocalSampleTrack(Capability("video/VP8"), "video", "s",
                                                    std::make_unique<CountingPayloader>(packetized)));
    auto session = std::make_shared<handler::PublisherSession>(
        base::RequestContext{}, "r1", room, io.get_executor(),
        [] { return webrtc::PeerConnectionState::Connected; }, nullptr);

    webrtc::ice::Worker worker("publisher-tracks");
    webrtc::RTPCodecParameters codec;
    codec.capability = Capability(c.incoming);
    codec.payloadType = 96;
    auto remote = std::make_shared<webrtc::RemoteTrack>(worker, webrtc::MediaKind::Video, codec, 0x5eed, "0", "v", "s");
    session->OnTrack(remote);

    // Three frames: the first two are released, each when its successor arrives.
    std::promise<void> fed;
    worker.Post([&] {
      for (uint16_t seq = 1; seq <= 3; ++seq) {
        const auto bytes = OnePacketFrame(c.incoming, seq);
        remote->Deliver(*webrtc::rtp::PacketView::Parse(bytes));
      }
      fed.set_value();
    });
    fed.get_future().wait();
    worker.Stop();

    EXPECT_EQ(packetized, c.written);
    const auto warned = logs.Events("stream.publish.codec.mismatch");
    ASSERT_EQ(warned.size(), c.warnings);
    if (!warned.empty()) {
      EXPECT_EQ(warned[0]["level"], "WARN");
      EXPECT_EQ(warned[0]["meta"]["codec"], c.incoming);
      EXPECT_EQ(warned[0]["meta"]["trackCodec"], "video/VP8");
    }
  }
}

}  // namespace
