// Answers offers with this stack, one peer connection each. Every connection receives what
// its peer sends and sends two local tracks (video, audio) shared by all connections; what
// any connection receives is written to those tracks. One connection is an echo; a
// sendonly publisher plus recvonly viewers is a relay. Protocol, for the pytest drivers:
//   stdin:  offers, each followed by a line "."
//   stdout: per offer, the complete answer and a line "."; and event lines, prefixed with
//           the connection's number (0 for the first offer): "<n> state <pc state>",
//           "<n> ice <state>", "<n> profile <srtp profile>", "<n> track <kind> <mime> <ssrc>",
//           "<n> end <kind> <error kind>", "<n> drops ..."; and every 500 ms the totals
//           received, "packets <kind> <count> <payload bytes>".
// Runs until the first connection closes or fails, or for --seconds N (default 30).
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness_common.hpp"
#include "webrtc/api.hpp"
#include "webrtc/interceptor/default_chain.hpp"
#include "webrtc/local_track.hpp"

namespace asio = boost::asio;
using namespace webrtc;

namespace {

using harness::Codecs;
using harness::Say;

struct Counter {
  std::atomic<uint64_t> packets{0}, bytes{0};
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  std::string videoMime = "video/VP8";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (a == "--video") videoMime = argv[i + 1];
  }

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  // Two workers: connections alternate between them, so both fan-out paths run.
  auto loopback = harness::LoopbackAPI(io, 2);
  if (!loopback) {
    std::cerr << loopback.error().Message() << "\n";
    return 1;
  }
  API& api = *loopback;

  auto sharedVideo = NewLocalRTPTrack({videoMime, 90000, 0, "", {}}, "video", "echo");
  auto sharedAudio = NewLocalRTPTrack({"audio/opus", 48000, 2, "", {}}, "audio", "echo");
  Counter video, audio;
  std::vector<std::shared_ptr<RTCPeerConnection>> pcs;

  auto answerOffer = [&](const std::string& offer) {
    const std::string n = std::to_string(pcs.size()) + " ";
    const bool first = pcs.empty();
    auto made = api.NewPeerConnection({});
    if (!made) {
      std::cerr << made.error().Message() << "\n";
      io.stop();
      return;
    }
    std::shared_ptr<RTCPeerConnection> pc = *made;
    pcs.push_back(pc);
    (void)pc->AddTransceiver(MediaKind::Video);
    (void)pc->AddTransceiver(MediaKind::Audio);
    (void)pc->AddTrack(sharedVideo);
    (void)pc->AddTrack(sharedAudio);
    std::weak_ptr<RTCPeerConnection> weak = pc;
    pc->OnConnectionStateChange([&io, n, first, weak](PeerConnectionState s) {
      Say(n + "state " + std::string(ToString(s)));
      if (s == PeerConnectionState::Connected) {
        if (auto p = weak.lock()) Say(n + "profile " + p->SRTPProfile());
      }
      if (first && (s == PeerConnectionState::Closed || s == PeerConnectionState::Failed)) io.stop();
    });
    pc->OnICEConnectionStateChange([n](ICEConnectionState s) { Say(n + "ice " + std::string(ice::ToString(s))); });
    pc->OnTrack([&, n](std::shared_ptr<RemoteTrack> t) {
      const std::string kind(ToString(t->Kind()));
      Say(n + "track " + kind + " " + t->Codec().mimeType + " " + std::to_string(t->SSRC()));
      auto out = t->Kind() == MediaKind::Video ? sharedVideo : sharedAudio;
      Counter& c = t->Kind() == MediaKind::Video ? video : audio;
      t->SetPacketHandler(
          [out, &c](const rtp::PacketView& p) {
            c.packets.fetch_add(1);
            c.bytes.fetch_add(p.Payload().size());
            (void)out->WriteRTP(p);
          },
          [n, kind](const base::Error& e) { Say(n + "end " + kind + " " + e.Kind()); });
    });
    base::Status s = pc->SetRemoteDescription(offer);
    base::Result<std::string> answer = s ? pc->CreateAnswer() : std::unexpected(s.error());
    if (answer) s = pc->SetLocalDescription(*answer);
    if (!answer || !s) {
      std::cerr << n << "negotiation: " << (answer ? s.error() : answer.error()).Message() << "\n";
      io.stop();
      return;
    }
    pc->OnGatheringComplete([weak] {
      if (auto p = weak.lock()) Say(p->LocalDescription() + "\n.");
    });
  };

  // Offers arrive on stdin while media flows.
  std::thread reader([&] {
    std::string offer, line;
    while (std::getline(std::cin, line)) {
      if (line == "." || line == ".\r") {
        asio::post(io, [&answerOffer, o = std::move(offer)] { answerOffer(o); });
        offer.clear();
      } else {
        offer += line + "\n";
      }
    }
  });
  reader.detach();  // blocked in a read until the driver closes stdin; exit ends it

  asio::steady_timer report(io);
  std::function<void()> tick = [&] {
    report.expires_after(std::chrono::milliseconds(500));
    report.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      Say("packets video " + std::to_string(video.packets) + " " + std::to_string(video.bytes));
      Say("packets audio " + std::to_string(audio.packets) + " " + std::to_string(audio.bytes));
      tick();
    });
  };
  tick();
  asio::steady_timer deadline(io, std::chrono::seconds(seconds));
  deadline.async_wait([&](boost::system::error_code) { io.stop(); });
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](boost::system::error_code, int) { io.stop(); });
  io.run();

  for (size_t i = 0; i < pcs.size(); ++i) {
    const auto d = pcs[i]->Drops();
    Say(std::to_string(i) + " drops srtp_auth " + std::to_string(d.srtp.auth_failed) + " unknown_stream " +
        std::to_string(d.unknownStream) + " payload_type " + std::to_string(d.unknownPayloadType) +
        " send_failed " + std::to_string(d.sendFailed));
    pcs[i]->Close();
  }
  pcs.clear();
  std::cout.flush();
  std::_Exit(0);  // the stdin reader may still be blocked
}
