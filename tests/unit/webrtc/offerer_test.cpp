// An offering connection of this stack against an answering one, over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "support.hpp"
#include "webrtc/api.hpp"
#include "webrtc/interceptor/default_chain.hpp"
#include "webrtc/local_track.hpp"
#include "webrtc/peer_connection.hpp"

namespace webrtc {
namespace {

using namespace std::chrono_literals;

// What one side observed, filled from the control plane and the worker. Shared with the
// handlers, which may still run after the test body (the close is reported later).
struct Watch : std::enable_shared_from_this<Watch> {
  // mu guards tracks and connected. The counters are atomic because packet handlers bump them from
  // worker threads without taking the lock.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<RemoteTrack>> tracks;
  std::atomic<int> videoPackets{0}, audioPackets{0};
  bool connected = false;

  // Each handler holds a shared_ptr to this Watch, so the object outlives any late callback; that
  // is why a Watch must be made with make_shared. connected is latched: later states such as a
  // close never clear it, but every state change wakes the waiters.
  void Attach(RTCPeerConnection& pc) {
    pc.OnConnectionStateChange([this, self = shared_from_this()](PeerConnectionState s) {
      std::lock_guard l(mu);
      if (s == PeerConnectionState::Connected) connected = true;
      cv.notify_all();
    });
    pc.OnTrack([this, self = shared_from_this()](std::shared_ptr<RemoteTrack> t) {
      auto& counter = t->Kind() == MediaKind::Video ? videoPackets : audioPackets;
      // The packet handler keeps a reference to one counter in this Watch, and capturing self
      // keeps that reference valid. The error handler discards errors.
      t->SetPacketHandler([&counter, self](const rtp::PacketView&) { ++counter; }, [](const base::Error&) {});
      std::lock_guard l(mu);
      tracks.push_back(std::move(t));
      cv.notify_all();
    });
  }
  bool WaitConnected() {
    std::unique_lock l(mu);
    // Returns false if no Connected state arrives within 10 s. The predicate also catches a
    // Connected state that was reported before the wait began.
    return cv.wait_for(l, 10s, [this] { return connected; });
  }
};

// One RTP packet of a fake stream; the connection puts in its own SSRC and payload type.
std::vector<uint8_t> FakeRTP(uint16_t seq) {
  // The packet is 172 bytes: a 12-byte header and 160 filler bytes. 0x80 means version 2 with no
  // padding, no extension and no CSRCs. Byte 1 is payload type 111 with the marker clear.
  std::vector<uint8_t> p(172, 0xAB);
  p[0] = 0x80;
  p[1] = 111;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  // The timestamp grows by 960 per sequence number, which is 20 ms at 48 kHz; for example, seq 3
  // gives 2880. It is written big-endian into bytes 4 to 7.
  const uint32_t ts = seq * 960u;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  p[8] = p[9] = p[10] = p[11] = 1;
  return p;
}

class OffererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = testsupport::LoopbackEngine(control_);
    // A failed ASSERT in SetUp ends the test before engine_ can be used.
    ASSERT_TRUE(engine.has_value()) << engine.error().Message();
    engine_ = *engine;
  }
  // With the service's codecs and its full processing chain.
  std::shared_ptr<RTCPeerConnection> NewPC() {
    // Each connection gets a fresh codec table and a processing chain built from that table. The
    // chain is built before the table is moved into API, and all connections share the fixture's
    // engine.
    CodecTable table = testsupport::ServiceCodecs();
    auto chain = interceptor::DefaultChain(table);
    EXPECT_TRUE(chain.has_value());
    API api(engine_, std::move(table), std::move(*chain));
    auto pc = api.NewPeerConnection({});
    EXPECT_TRUE(pc.has_value());
    return *pc;
  }
  // Applies `sdp` locally and returns the description once gathering is complete.
  static std::string SetLocalAndGather(RTCPeerConnection& pc, const std::string& sdp) {
    // The promise is held through a shared_ptr in the handler, so it stays valid if the connection
    // calls the handler after this function returns. The handler is set before SetLocalDescription
    // so the completion cannot come before it is in place.
    auto done = std::make_shared<std::promise<void>>();
    pc.OnGatheringComplete([done] { done->set_value(); });
    auto set = pc.SetLocalDescription(sdp);
    EXPECT_TRUE(set.has_value()) << set.error().Message();
    EXPECT_EQ(done->get_future().wait_for(10s), std::future_status::ready);
    return pc.LocalDescription();
  }
  // Non-trickle: each side reads the other's complete description.
  static void Negotiate(RTCPeerConnection& offerer, RTCPeerConnection& answerer) {
    // The offer is created, applied and gathered, then handed whole to the answerer, candidates
    // and end-of-candidates included. The answerer does the same with its answer. No candidate is
    // sent on its own, so each description must be complete before it is passed over.
    auto offer = offerer.CreateOffer();
    ASSERT_TRUE(offer.has_value()) << offer.error().Message();
    const std::string fullOffer = SetLocalAndGather(offerer, *offer);
    EXPECT_NE(fullOffer.find("a=end-of-candidates"), std::string::npos);
    auto remote = answerer.SetRemoteDescription(fullOffer);
    ASSERT_TRUE(remote.has_value()) << remote.error().Message();
    auto answer = answerer.CreateAnswer();
    ASSERT_TRUE(answer.has_value()) << answer.error().Message();
    const std::string fullAnswer = SetLocalAndGather(answerer, *answer);
    auto applied = offerer.SetRemoteDescription(fullAnswer);
    ASSERT_TRUE(applied.has_value()) << applied.error().Message();
  }

  // Watches both sides, negotiates, and waits until both are connected on one SRTP profile.
  static std::pair<std::shared_ptr<Watch>, std::shared_ptr<Watch>> Connect(RTCPeerConnection& offerer,
                                                                           RTCPeerConnection& answerer) {
    // The Watches are attached before negotiating so that no state or track event is missed. Both
    // sides must reach Connected and agree on one non-empty SRTP profile.
    auto offererSaw = std::make_shared<Watch>(), answererSaw = std::make_shared<Watch>();
    offererSaw->Attach(offerer);
    answererSaw->Attach(answerer);
    Negotiate(offerer, answerer);
    EXPECT_TRUE(offererSaw->WaitConnected());
    EXPECT_TRUE(answererSaw->WaitConnected());
    EXPECT_FALSE(offerer.SRTPProfile().empty());
    EXPECT_EQ(offerer.SRTPProfile(), answerer.SRTPProfile());
    return {offererSaw, answererSaw};
  }

  testsupport::ControlPlane control_;
  std::shared_ptr<MediaEngine> engine_;
};

TEST_F(OffererTest, ReceivesWhatTheAnswererSends) {
  auto offerer = NewPC();
  auto answerer = NewPC();
  // Video is added before audio, and the checks below expect mids 0 and 1 in that order.
  ASSERT_TRUE(offerer->AddTransceiver(MediaKind::Video).has_value());
  ASSERT_TRUE(offerer->AddTransceiver(MediaKind::Audio).has_value());
  auto video = NewLocalSampleTrack({"video/VP8", 90000, 0, "", {}}, "video", "room");
  ASSERT_TRUE(video.has_value());
  auto audio = NewLocalRTPTrack({"audio/opus", 48000, 2, "", {}}, "audio", "room");
  ASSERT_TRUE(answerer->AddTrack(*video).has_value());
  ASSERT_TRUE(answerer->AddTrack(audio).has_value());
  const auto [offererWatch, answererWatch] = Connect(*offerer, *answerer);  // both kept alive
  // Connect reports only through EXPECT, so any failure there is caught here, before sending
  // starts.
  ASSERT_FALSE(HasFailure());
  Watch& offererSaw = *offererWatch;

  const std::vector<uint8_t> frame(3000, 0x42);
  // Each round writes one video frame and one audio packet, then sleeps 10 ms. It stops once each
  // kind has reached 20 received packets, or after 300 rounds.
  for (uint16_t i = 0; i < 300 && (offererSaw.videoPackets < 20 || offererSaw.audioPackets < 20); ++i) {
    (void)(*video)->WriteSample({frame, 33ms, 0, 0});
    const auto packet = FakeRTP(i);
    // A packet that fails to parse is skipped and write results are discarded; delivery is judged
    // only by the counters.
    if (auto view = rtp::PacketView::Parse(packet)) (void)audio->WriteRTP(*view);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(offererSaw.videoPackets, 20);
  EXPECT_GE(offererSaw.audioPackets, 20);
  // tracks is read under the lock because OnTrack runs on another thread.
  std::lock_guard l(offererSaw.mu);
  ASSERT_EQ(offererSaw.tracks.size(), 2u);
  for (const auto& t : offererSaw.tracks) {
    EXPECT_EQ(t->StreamID(), "room");
    if (t->Kind() == MediaKind::Video) {
      EXPECT_EQ(t->Codec().mimeType, "video/VP8");
      EXPECT_EQ(t->Mid(), "0");
    } else {
      EXPECT_EQ(t->Codec().mimeType, "audio/opus");
      EXPECT_EQ(t->Mid(), "1");
    }
  }
  EXPECT_EQ(offerer->ReceiverTracks().size(), 2u);
  // No packet was dropped for belonging to a stream that could not be matched to a track.
  EXPECT_EQ(offerer->Drops().unknownStream, 0u);
}

TEST_F(OffererTest, SendsToTheAnswerer) {
  auto offerer = NewPC();
  auto answerer = NewPC();
  auto video = NewLocalSampleTrack({"video/VP8", 90000, 0, "", {}}, "cam", "pub");
  ASSERT_TRUE(video.has_value());
  // In this test the offerer sends. The track id cam and stream pub must show up on the answerer's
  // remote track, and the offerer, which receives nothing, sees no track.
  ASSERT_TRUE(offerer->AddTrack(*video).has_value());
  ASSERT_TRUE(answerer->AddTransceiver(MediaKind::Video).has_value());
  const auto [offererWatch, answererWatch] = Connect(*offerer, *answerer);
  ASSERT_FALSE(HasFailure());
  Watch& offererSaw = *offererWatch;
  Watch& answererSaw = *answererWatch;

  const std::vector<uint8_t> frame(2500, 0x17);
  for (int i = 0; i < 300 && answererSaw.videoPackets < 20; ++i) {
    (void)(*video)->WriteSample({frame, 33ms, 0, 0});
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(answererSaw.videoPackets, 20);
  std::lock_guard l(answererSaw.mu);
  ASSERT_EQ(answererSaw.tracks.size(), 1u);
  EXPECT_EQ(answererSaw.tracks[0]->ID(), "cam");
  EXPECT_EQ(answererSaw.tracks[0]->StreamID(), "pub");
  EXPECT_EQ(answererSaw.tracks[0]->Codec().mimeType, "video/VP8");
  EXPECT_TRUE(offererSaw.tracks.empty());
}

TEST_F(OffererTest, CallsOutOfOrderAreRefused) {
  auto offerer = NewPC();
  // Before any transceiver or track is added, CreateOffer fails, and SetLocalDescription fails
  // because no offer has been created.
  auto empty = offerer->CreateOffer();
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().Message().find("nothing to offer"), std::string::npos);
  EXPECT_FALSE(offerer->SetLocalDescription("v=0\r\n").has_value()) << "nothing created";

  ASSERT_TRUE(offerer->AddTransceiver(MediaKind::Video).has_value());
  auto offer = offerer->CreateOffer();
  ASSERT_TRUE(offer.has_value()) << offer.error().Message();
  // LocalDescription returns the created offer even before SetLocalDescription.
  EXPECT_EQ(offerer->LocalDescription(), *offer);
  // Once an offer exists, a second offer, an answer and a new transceiver are all refused.
  EXPECT_FALSE(offerer->CreateOffer().has_value()) << "offered twice";
  EXPECT_FALSE(offerer->CreateAnswer().has_value()) << "an offerer does not answer";
  EXPECT_FALSE(offerer->AddTransceiver(MediaKind::Audio).has_value()) << "added after the offer";

  // The answer, made before the offer is applied locally.
  auto answerer = NewPC();
  auto track = NewLocalRTPTrack({"video/VP8", 90000, 0, "", {}}, "v", "s");
  ASSERT_TRUE(answerer->AddTrack(track).has_value());
  ASSERT_TRUE(answerer->SetRemoteDescription(*offer).has_value());
  EXPECT_FALSE(answerer->CreateOffer().has_value()) << "an answerer does not offer";
  auto answer = answerer->CreateAnswer();
  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  // The answer is refused until the offer has been applied locally, and the error says a local
  // offer is missing.
  auto early = offerer->SetRemoteDescription(*answer);
  ASSERT_FALSE(early.has_value());
  EXPECT_NE(early.error().Message().find("local offer"), std::string::npos) << early.error().Message();

  // Only the exact text that CreateOffer produced can be applied; adding a single line makes it
  // fail.
  EXPECT_FALSE(offerer->SetLocalDescription(*offer + "a=x\r\n").has_value()) << "a munged offer";
  ASSERT_TRUE(offerer->SetLocalDescription(*offer).has_value());
  EXPECT_FALSE(offerer->SetLocalDescription(*offer).has_value()) << "applied twice";
  // An answer that does not fit is refused and a fitting one still applies afterwards.
  std::string noBundle = *answer;
  // Removes the whole a=group:BUNDLE line with its CRLF: the length runs from the start of the
  // line to just past its \r\n.
  noBundle.erase(noBundle.find("a=group:BUNDLE"), noBundle.find("\r\n", noBundle.find("a=group:BUNDLE")) + 2 -
                                                      noBundle.find("a=group:BUNDLE"));
  // The refused answer leaves the offerer able to take the proper one. After that, a second answer
  // counts as renegotiation and is refused.
  EXPECT_FALSE(offerer->SetRemoteDescription(noBundle).has_value());
  EXPECT_TRUE(offerer->SetRemoteDescription(*answer).has_value());
  EXPECT_FALSE(offerer->SetRemoteDescription(*answer).has_value()) << "renegotiation";
}

}  // namespace
}  // namespace webrtc
