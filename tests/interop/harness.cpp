// Answers one offer with this stack and echoes every received track back on a local track
// of the same kind. Protocol on stdin/stdout, for the pytest drivers:
//   stdin:  the offer, up to EOF
//   stdout: the complete answer, a line ".", then one line per event:
//           "state <pc state>", "ice <state>", "profile <srtp profile>",
//           "track <kind> <mime> <ssrc>", "packets <kind> <count> <bytes>", "end <kind>"
// Runs until the connection closes or fails, or for --seconds N (default 30).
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

#include "webrtc/api.hpp"
#include "webrtc/interceptor/default_chain.hpp"
#include "webrtc/local_track.hpp"

namespace asio = boost::asio;
using namespace webrtc;

namespace {

std::mutex outMutex;
void Say(const std::string& line) {
  std::lock_guard lock(outMutex);
  std::cout << line << std::endl;
}

CodecTable Codecs() {
  CodecTable t;
  const std::vector<RTCPFeedback> fb{{"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}};
  (void)t.RegisterCodec({{"video/H264", 90000, 0, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", fb}, 96},
                        MediaKind::Video);
  (void)t.RegisterCodec({{"video/VP8", 90000, 0, "", fb}, 98}, MediaKind::Video);
  (void)t.RegisterCodec({{"audio/opus", 48000, 2, "", {}}, 111}, MediaKind::Audio);
  return t;
}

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
  const std::string offer((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  asio::io_context io;
  EngineConfig ec;
  ec.workers = 2;
  ec.localAddresses = {"127.0.0.1"};
  ec.includeLoopback = true;
  ec.post = [&io](std::function<void()> fn) { asio::post(io, std::move(fn)); };
  auto engine = MediaEngine::Create(std::move(ec));
  if (!engine) {
    std::cerr << engine.error().Message() << "\n";
    return 1;
  }
  // The service's chain: PLI every 3 s, NACK, reports, TWCC, with their feedback and
  // header extensions on the table.
  CodecTable table = Codecs();
  auto chain = interceptor::DefaultChain(table);
  if (!chain) {
    std::cerr << chain.error().Message() << "\n";
    return 1;
  }
  API api(*engine, std::move(table), std::move(*chain));
  auto made = api.NewPeerConnection({});
  if (!made) return 1;
  std::shared_ptr<RTCPeerConnection> pc = *made;

  auto echoVideo = NewLocalRTPTrack({videoMime, 90000, 0, "", {}}, "video", "echo");
  auto echoAudio = NewLocalRTPTrack({"audio/opus", 48000, 2, "", {}}, "audio", "echo");
  Counter video, audio;
  (void)pc->AddTransceiver(MediaKind::Video);
  (void)pc->AddTransceiver(MediaKind::Audio);
  (void)pc->AddTrack(echoVideo);
  (void)pc->AddTrack(echoAudio);

  std::weak_ptr<RTCPeerConnection> weak = pc;
  pc->OnConnectionStateChange([&, weak](PeerConnectionState s) {
    Say("state " + std::string(ToString(s)));
    if (s == PeerConnectionState::Connected) {
      if (auto p = weak.lock()) Say("profile " + p->SRTPProfile());
    }
    if (s == PeerConnectionState::Closed || s == PeerConnectionState::Failed) io.stop();
  });
  pc->OnICEConnectionStateChange([](ICEConnectionState s) { Say("ice " + std::string(ice::ToString(s))); });
  pc->OnTrack([&](std::shared_ptr<RemoteTrack> t) {
    const std::string kind(ToString(t->Kind()));
    Say("track " + kind + " " + t->Codec().mimeType + " " + std::to_string(t->SSRC()));
    auto echo = t->Kind() == MediaKind::Video ? echoVideo : echoAudio;
    Counter& c = t->Kind() == MediaKind::Video ? video : audio;
    t->SetPacketHandler(
        [echo, &c](const rtp::PacketView& p) {
          c.packets.fetch_add(1);
          c.bytes.fetch_add(p.Payload().size());
          (void)echo->WriteRTP(p);
        },
        [kind](const base::Error& e) { Say("end " + kind + " " + e.Kind()); });
  });

  if (auto s = pc->SetRemoteDescription(offer); !s) {
    std::cerr << "remote description: " << s.error().Message() << "\n";
    return 2;
  }
  auto answer = pc->CreateAnswer();
  if (!answer) {
    std::cerr << "answer: " << answer.error().Message() << "\n";
    return 2;
  }
  pc->OnGatheringComplete([&, weak] {
    if (auto p = weak.lock()) Say(p->LocalDescription() + "\n.");
  });
  if (auto s = pc->SetLocalDescription(*answer); !s) {
    std::cerr << "local description: " << s.error().Message() << "\n";
    return 2;
  }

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

  const auto drops = pc->Drops();
  Say("drops srtp_auth " + std::to_string(drops.srtp.auth_failed) + " unknown_stream " +
      std::to_string(drops.unknownStream) + " payload_type " + std::to_string(drops.unknownPayloadType) +
      " send_failed " + std::to_string(drops.sendFailed));
  pc->Close();
  pc.reset();
  return 0;
}
