/*
 * Tests the answering side of a peer connection against recorded offers, over a loopback media
 * engine whose events run on a one-thread control plane. Each connection is built from the
 * service's codec table, and no processing chain is passed. The cases cover how gathering and
 * candidates are reported for an answer, how Close is reported, the answer a viewer gets for its
 * local tracks, and the offers that must be refused.
 */
#include "webrtc/peer_connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>

#include "support.hpp"
#include "webrtc/api.hpp"
#include "webrtc/local_track.hpp"

namespace webrtc {
namespace {

using namespace std::chrono_literals;

class PeerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = testsupport::LoopbackEngine(control_);
    ASSERT_TRUE(engine.has_value()) << engine.error().Message();
    engine_ = *engine;
  }
  std::shared_ptr<RTCPeerConnection> NewPC() {
    API api(engine_, testsupport::ServiceCodecs());
    auto pc = api.NewPeerConnection({});
    EXPECT_TRUE(pc.has_value());
    return *pc;
  }

  testsupport::ControlPlane control_;
  std::shared_ptr<MediaEngine> engine_;
};

TEST_F(PeerConnectionTest, AnswersPublisherAndCompletesGathering) {
  auto pc = NewPC();
  ASSERT_TRUE(pc->AddTransceiver(MediaKind::Video).has_value());
  ASSERT_TRUE(pc->AddTransceiver(MediaKind::Audio).has_value());
  std::mutex mu;
  std::vector<ICEGatheringState> gathering;
  std::vector<std::optional<ICECandidateInfo>> candidates;
  // Handlers run on the control-plane thread, so what they record is kept under mu.
  pc->OnICEGatheringStateChange([&](ICEGatheringState s) {
    std::lock_guard l(mu);
    gathering.push_back(s);
  });
  pc->OnICECandidate([&](const std::optional<ICECandidateInfo>& c) {
    std::lock_guard l(mu);
    candidates.push_back(c);
  });

  ASSERT_TRUE(pc->SetRemoteDescription(testsupport::Fixture("aiortc-publish-vp8-opus.sdp")).has_value());
  std::promise<void> gathered;
  // The completion handler is set before SetLocalDescription, so it is in place when gathering
  // finishes.
  pc->OnGatheringComplete([&] { gathered.set_value(); });
  auto answer = pc->CreateAnswer();
  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  // setup:passive leaves it to the offerer to start the DTLS handshake. The answer carries no
  // candidates yet; they show up in LocalDescription only after gathering.
  EXPECT_NE(answer->find("a=setup:passive"), std::string::npos);
  EXPECT_NE(answer->find("a=recvonly"), std::string::npos);
  EXPECT_EQ(answer->find("a=candidate:"), std::string::npos);
  EXPECT_EQ(pc->LocalDescription(), *answer);

  ASSERT_TRUE(pc->SetLocalDescription(*answer).has_value());
  ASSERT_EQ(gathered.get_future().wait_for(10s), std::future_status::ready);

  const std::string complete = pc->LocalDescription();
  EXPECT_NE(complete.find("a=candidate:"), std::string::npos);
  EXPECT_NE(complete.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(complete.find("a=end-of-candidates"), std::string::npos);
  {
    std::lock_guard l(mu);
    // Exactly two gathering states are reported, Gathering then Complete, with no repeats.
    EXPECT_EQ(gathering, (std::vector{ICEGatheringState::Gathering, ICEGatheringState::Complete}));
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates.front()->type, "host");
    EXPECT_EQ(candidates.front()->protocol, "udp");
    EXPECT_FALSE(candidates.back().has_value()) << "the end notice comes last";
  }
  // Not connected: nothing can be sent yet, and tracks have not arrived.
  const uint8_t pli[12] = {0x81, 206, 0, 2};
  auto w = pc->WriteRTCP(pli);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Kind(), "not_connected");
  // There is one null entry per transceiver, so each slot exists before any track arrives.
  EXPECT_EQ(pc->ReceiverTracks(), (std::vector<std::shared_ptr<TrackRemote>>{nullptr, nullptr}));
}

TEST_F(PeerConnectionTest, CloseIsIdempotentAndReportsLater) {
  auto pc = NewPC();
  ASSERT_TRUE(pc->AddTransceiver(MediaKind::Video).has_value());
  ASSERT_TRUE(pc->SetRemoteDescription(testsupport::Fixture("aiortc-publish-vp8-opus.sdp")).has_value());
  auto answer = pc->CreateAnswer();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(pc->SetLocalDescription(*answer).has_value());

  // insideClose is true only while the posted task runs. The state handler notes whether it ever
  // sees it set, which would mean it ran inside Close.
  std::atomic<bool> insideClose{false};
  std::atomic<bool> reportedInside{false};
  std::promise<void> closed;
  std::vector<ICEConnectionState> ice;
  pc->OnICEConnectionStateChange([&](ICEConnectionState s) { ice.push_back(s); });
  pc->OnConnectionStateChange([&, pc_weak = std::weak_ptr(pc)](PeerConnectionState s) {
    if (insideClose) reportedInside = true;
    if (s == PeerConnectionState::Closed) {
      // Closing again from inside a callback is harmless.
      if (auto p = pc_weak.lock()) {
        EXPECT_TRUE(p->Close().has_value());
      }
      closed.set_value();
    }
  });
  // Closed from the control plane itself (as the service closes while holding its locks):
  // with one control-plane thread, a handler run inline would see the flag set.
  engine_->Post()([&] {
    insideClose = true;
    EXPECT_TRUE(pc->Close().has_value());
    // The second Close, made right after the first, also succeeds.
    EXPECT_TRUE(pc->Close().has_value());
    insideClose = false;
  });
  ASSERT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(reportedInside);
  EXPECT_EQ(pc->ConnectionState(), PeerConnectionState::Closed);
  ASSERT_FALSE(ice.empty());
  // ICE is also driven to Closed, and that is its last report.
  EXPECT_EQ(ice.back(), ICEConnectionState::Closed);

  const uint8_t pli[12] = {0x81, 206, 0, 2};
  auto w = pc->WriteRTCP(pli);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Kind(), "closed");
  // After Close, RTCP writes fail with kind closed rather than not_connected, and a new remote
  // description is refused.
  EXPECT_FALSE(pc->SetRemoteDescription(testsupport::Fixture("aiortc-view.sdp")).has_value());
}

TEST_F(PeerConnectionTest, ViewerAnswerAnnouncesLocalTracks) {
  auto pc = NewPC();
  auto audio = NewLocalRTPTrack({"audio/opus", 48000, 2, "", {}}, "audio", "room1");
  auto video = NewLocalSampleTrack({"video/VP8", 90000, 0, "", {}}, "video", "room1");
  ASSERT_TRUE(video.has_value()) << video.error().Message();
  // Adding the local tracks before the viewer's offer makes the answer sendonly. Each track gets
  // an msid line naming stream room1 and the track id, and SSRC lines appear.
  ASSERT_TRUE(pc->AddTrack(*video).has_value());
  ASSERT_TRUE(pc->AddTrack(audio).has_value());
  EXPECT_FALSE(pc->AddTrack(audio).has_value()) << "the same track twice";
  ASSERT_TRUE(pc->SetRemoteDescription(testsupport::Fixture("aiortc-view.sdp")).has_value());
  auto answer = pc->CreateAnswer();
  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  EXPECT_NE(answer->find("a=sendonly"), std::string::npos);
  EXPECT_NE(answer->find("a=msid:room1 video"), std::string::npos);
  EXPECT_NE(answer->find("a=msid:room1 audio"), std::string::npos);
  EXPECT_NE(answer->find("a=ssrc:"), std::string::npos);
  EXPECT_NE(answer->find("VP8/90000"), std::string::npos);
  EXPECT_FALSE(pc->SetLocalDescription(*answer + "a=x\r\n").has_value()) << "a munged answer";
  EXPECT_TRUE(pc->SetLocalDescription(*answer).has_value());
  EXPECT_FALSE(pc->SetLocalDescription(*answer).has_value()) << "applied twice";
  EXPECT_FALSE(pc->CreateAnswer().has_value()) << "answering again after applying";
  // Not bound until DTLS connects: writes succeed and go nowhere.
  const uint8_t frame[3000] = {};
  EXPECT_TRUE((*video)->WriteSample({frame, 33ms, 0, 0}).has_value());
}

TEST_F(PeerConnectionTest, RefusesWhatItCannotNegotiate) {
  struct Row {
    const char* name;
    std::string offer;
    bool remoteOK;
  };
  // Replaces every VP8, H264 and opus codec name with an unknown codec, so the offer still parses
  // but shares no codec with the table.
  std::string noCodec = testsupport::Fixture("aiortc-publish-vp8-opus.sdp");
  for (const char* c : {"VP8/90000", "H264/90000", "opus/48000/2"}) {
    for (size_t p; (p = noCodec.find(c)) != std::string::npos;) noCodec.replace(p, std::string(c).size(), "XYZ/8000");
  }
  // Drops lines that start with prefix. getline strips the \n and lines are rejoined with \n
  // alone, so any \r stays at the end of each kept line.
  auto without = [](std::string offer, const std::string& prefix) {
    std::string out;
    std::istringstream in(offer);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(prefix)) out += line + "\n";
    }
    return out;
  };
  const std::string publish = testsupport::Fixture("aiortc-publish-vp8-opus.sdp");
  // Malformed or incomplete offers fail at SetRemoteDescription. The offer with no shared codec is
  // accepted there, but CreateAnswer then fails.
  const Row rows[] = {
      {"not sdp", "hello", false},
      {"empty", "", false},
      {"no ICE password", without(publish, "a=ice-pwd:"), false},
      {"no fingerprint", without(publish, "a=fingerprint:"), false},
      {"no usable codec", noCodec, true},
  };
  for (const Row& r : rows) {
    auto pc = NewPC();
    ASSERT_TRUE(pc->AddTransceiver(MediaKind::Video).has_value());
    const auto set = pc->SetRemoteDescription(r.offer);
    EXPECT_EQ(set.has_value(), r.remoteOK) << r.name;
    if (set) {
      EXPECT_FALSE(pc->CreateAnswer().has_value()) << r.name;
    }
  }
  auto pc = NewPC();
  EXPECT_FALSE(pc->CreateAnswer().has_value()) << "no offer";
  // Adding a SendRecv transceiver fails, even on a fresh connection.
  EXPECT_FALSE(pc->AddTransceiver(MediaKind::Video, Direction::SendRecv).has_value());
}

}  // namespace
}  // namespace webrtc
