// Offers with this stack and applies the peer's answer: two receive-only m-lines (video,
// audio) for what the peer sends, then one send-only VP8 track of made-up frames. Protocol,
// for the pytest drivers:
//   stdout: the complete offer and a line "."; then event lines "state <pc state>",
//           "profile <srtp profile>", "track <kind> <mime>", "error <text>", and every
//           500 ms the totals received, "packets <kind> <count>".
//   stdin:  the answer, followed by a line ".".
// Runs until the connection closes or fails, or for --seconds N (default 20).
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <cstdlib>
#include <iostream>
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

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atoi(argv[i + 1]);
  }
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  auto loopback = harness::LoopbackAPI(io, 1);
  if (!loopback) {
    std::cerr << loopback.error().Message() << "\n";
    return 1;
  }
  API& api = *loopback;
  auto made = api.NewPeerConnection({});
  auto track = NewLocalSampleTrack({"video/VP8", 90000, 0, "", {}}, "video", "offerer");
  if (!made || !track) return 1;
  std::shared_ptr<RTCPeerConnection> pc = *made;

  std::atomic<uint64_t> videoPackets{0}, audioPackets{0};
  std::weak_ptr<RTCPeerConnection> weak = pc;
  pc->OnConnectionStateChange([&io, weak](PeerConnectionState s) {
    Say("state " + std::string(ToString(s)));
    if (s == PeerConnectionState::Connected) {
      if (auto p = weak.lock()) Say("profile " + p->SRTPProfile());
    }
    if (s == PeerConnectionState::Closed || s == PeerConnectionState::Failed) io.stop();
  });
  pc->OnTrack([&](std::shared_ptr<RemoteTrack> t) {
    Say("track " + std::string(ToString(t->Kind())) + " " + t->Codec().mimeType);
    auto& counter = t->Kind() == MediaKind::Video ? videoPackets : audioPackets;
    t->SetPacketHandler([&counter](const rtp::PacketView&) { counter.fetch_add(1); }, [](const base::Error&) {});
  });
  (void)pc->AddTransceiver(MediaKind::Video);
  (void)pc->AddTransceiver(MediaKind::Audio);
  (void)pc->AddTrack(*track);
  auto offer = pc->CreateOffer();
  if (!offer) {
    std::cerr << offer.error().Message() << "\n";
    return 1;
  }
  pc->OnGatheringComplete([weak] {
    if (auto p = weak.lock()) Say(p->LocalDescription() + "\n.");
  });
  if (auto s = pc->SetLocalDescription(*offer); !s) return 1;

  std::thread reader([&] {
    std::string answer, line;
    while (std::getline(std::cin, line) && line != "." && line != ".\r") answer += line + "\n";
    asio::post(io, [&, answer] {
      if (auto s = pc->SetRemoteDescription(answer); !s) {
        Say("error " + s.error().Message());
        io.stop();
      }
    });
  });
  reader.detach();  // blocked in a read until the driver closes stdin; exit ends it

  // Made-up VP8 frames, 30 per second: the peer counts packets, it need not decode them.
  asio::steady_timer frames(io);
  const std::vector<uint8_t> frame(4000, 0x5a);
  std::function<void()> send = [&] {
    frames.expires_after(std::chrono::milliseconds(33));
    frames.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      (void)(*track)->WriteSample({frame, std::chrono::milliseconds(33), 0, 0});
      send();
    });
  };
  send();
  asio::steady_timer report(io);
  std::function<void()> tick = [&] {
    report.expires_after(std::chrono::milliseconds(500));
    report.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      Say("packets video " + std::to_string(videoPackets));
      Say("packets audio " + std::to_string(audioPackets));
      tick();
    });
  };
  tick();
  asio::steady_timer deadline(io, std::chrono::seconds(seconds));
  deadline.async_wait([&](boost::system::error_code) { io.stop(); });
  io.run();
  pc->Close();
  pc.reset();
  std::cout.flush();
  std::_Exit(0);  // the stdin reader may still be blocked
}
