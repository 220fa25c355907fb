/*
 * Publishes a pre-encoded clip over WHIP. It reads and packetizes the IVF once, negotiates a
 * connection carrying one VP8 and one Opus track, and once connected sends frames at the clip's
 * rate through a paced queue, plus a silent Opus packet every 20 ms. Key-frame requests, counted
 * in the shared FeedbackCounters, make the replay jump to the next key frame no more than once per
 * 500 ms. It runs until stdin closes or the duration bound passes, printing one JSON line at start
 * and one at the end.
 */
#include "publisher.hpp"

#include <array>
#include <cstdio>
#include <iostream>
#include <thread>

#include <deque>

#include "clip.hpp"
#include "webrtc/codec/codecs.hpp"
#include "webrtc/local_track.hpp"

namespace fanout {
namespace {

using Clock = std::chrono::steady_clock;

// A valid 20 ms Opus packet (CELT, full band, one frame of silence).
constexpr std::array<uint8_t, 3> kOpusSilenceBytes = {0xf8, 0xff, 0xfe};
constexpr std::span<const uint8_t> kOpusSilence(kOpusSilenceBytes);
constexpr auto kAudioInterval = std::chrono::milliseconds(20);
// 48000 Hz times 0.02 s is 960 ticks.
constexpr uint32_t kAudioTicks = 960;  // 20 ms at 48 kHz
// A burst of requests moves the clip forward only once per 500 ms.
constexpr auto kMinKeyFrameInterval = std::chrono::milliseconds(500);

// Writes RTP packets it builds itself: a fixed SSRC (the track rewrites it per receiver), its
// own sequence numbers and timestamps.
class RTPWriter {
 public:
  RTPWriter(webrtc::LocalRTPTrack& track, webrtc::PayloadType pt, uint32_t ssrc) : track_(track), pt_(pt), ssrc_(ssrc) {}
  bool Write(std::span<const uint8_t> payload, uint32_t timestamp, bool marker) {
    // 0x80 means version 2 with no padding, extension or CSRCs, so the header is always exactly 12
    // bytes.
    buf_[0] = 0x80;
    // The marker is the top bit of byte 1; the payload type fills the low seven bits.
    buf_[1] = uint8_t(pt_ | (marker ? 0x80 : 0));
    buf_[2] = uint8_t(seq_ >> 8), buf_[3] = uint8_t(seq_);
    for (int i = 0; i < 4; ++i) buf_[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) buf_[8 + i] = uint8_t(ssrc_ >> (24 - 8 * i));
    // An oversized payload returns false before anything is sent and before the sequence number
    // advances.
    if (payload.size() > buf_.size() - 12) return false;
    std::copy(payload.begin(), payload.end(), buf_.begin() + 12);
    // Starts at 1 and wraps from 65535 to 0.
    ++seq_;
    auto view = webrtc::rtp::PacketView::Parse(std::span(buf_).first(12 + payload.size()));
    // False when the buffer does not parse or WriteRTP returns an error.
    return view && track_.WriteRTP(*view).has_value();
  }

 private:
  webrtc::LocalRTPTrack& track_;
  const webrtc::PayloadType pt_;
  const uint32_t ssrc_;
  uint16_t seq_ = 1;
  std::array<uint8_t, 1500> buf_{};
};

// The clip cut once into VP8 RTP payloads with the stack's own payloader.
struct PacketizedClip {
  // Indexed like Clip::frames: entry i holds the payloads of frame i.
  std::vector<webrtc::codec::PayloadList> frames;
};

base::Result<PacketizedClip> Packetize(const Clip& clip) {
  auto payloader = webrtc::codec::NewPayloader(webrtc::codec::kMimeTypeVP8);
  if (!payloader) return base::Fail("no VP8 payloader");
  PacketizedClip out;
  out.frames.resize(clip.frames.size());
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    // The payload size limit leaves room for the 12-byte header RTPWriter adds. The first failure
    // ends packetizing.
    if (auto st = payloader->Packetize(clip.Data(i), webrtc::kMaxSamplePacketSize - 12, out.frames[i]); !st) {
      return std::unexpected(st.error());
    }
  }
  return out;
}

struct Counters {
  uint64_t frames = 0, keyFrames = 0, keyJumps = 0, audio = 0, videoPackets = 0, writeErrors = 0, bytes = 0;
  uint64_t maxQueue = 0;
};

// Polls every 10 ms and gives up early on Failed or Closed.
bool WaitConnected(const webrtc::RTCPeerConnection& pc, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto s = pc.ConnectionState();
    if (s == webrtc::PeerConnectionState::Connected) return true;
    if (s == webrtc::PeerConnectionState::Failed || s == webrtc::PeerConnectionState::Closed) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Frames enter a queue at the clip's frame rate; packets leave it through a token bucket at
// `pacingBps` (0: each frame at once), as a browser's pacer spreads a key frame.
void Replay(const Clip& clip, const PacketizedClip& packets, webrtc::LocalRTPTrack& video,
            webrtc::LocalRTPTrack& audio, double pacingBps, const std::atomic<uint64_t>& keyRequests,
            const std::atomic<bool>& stop, Clock::time_point end, Counters& c) {
  // Integer arithmetic on the frame rate. At 30/1 this gives 33333333 ns and 3000 ticks; at
  // 30000/1001 it gives 33366666 ns and 3003 ticks.
  const auto frameInterval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(1'000'000'000LL * clip.fpsDen / clip.fpsNum));
  const uint32_t frameTicks = 90000 * clip.fpsDen / clip.fpsNum;
  const auto start = Clock::now();
  auto nextVideo = start, nextAudio = start, lastTick = start;
  // Starting a full interval back lets the first request jump at once.
  auto lastJump = start - kMinKeyFrameInterval;
  // Requests counted before the replay starts are not acted on.
  uint64_t seenRequests = keyRequests.load();
  size_t index = 0;
  uint32_t videoTs = 0, audioTs = 0;
  RTPWriter videoOut(video, kVP8PayloadType, 0x0badcafe), audioOut(audio, kOpusPayloadType, 0x0badf00d);
  struct Pending {
    size_t frame, packet;
    uint32_t ts;
  };
  std::deque<Pending> queue;
  double budget = 0;  // bytes the pacer may send now
  while (!stop.load() && Clock::now() < end) {
    // With an empty queue, sleeps until the next audio or video deadline. While packets are
    // queued, wakes at least every 1 ms to keep draining.
    std::this_thread::sleep_until(queue.empty() ? std::min(nextVideo, nextAudio)
                                                : std::min(nextAudio, Clock::now() + std::chrono::milliseconds(1)));
    const auto now = Clock::now();
    if (now >= nextAudio) {
      if (!audioOut.Write(kOpusSilence, audioTs, false)) ++c.writeErrors;
      audioTs += kAudioTicks;
      ++c.audio;
      // Deadlines advance by fixed steps, so after a late wake the following wakes catch up.
      nextAudio += kAudioInterval;
    }
    if (now >= nextVideo) {
      const uint64_t requests = keyRequests.load(std::memory_order_relaxed);
      // Any number of new requests causes one jump. Requests arriving within 500 ms of the last
      // jump leave `seenRequests` unchanged and act once the interval passes.
      if (requests != seenRequests && now - lastJump >= kMinKeyFrameInterval) {
        seenRequests = requests;
        lastJump = now;
        // Counts only jumps that actually skip frames.
        if (!clip.frames[index].key) ++c.keyJumps;
        index = clip.NextKey(index);
      }
      for (size_t p = 0; p < packets.frames[index].Count(); ++p) queue.push_back({index, p, videoTs});
      c.maxQueue = std::max<uint64_t>(c.maxQueue, queue.size());
      ++c.frames;
      c.bytes += clip.frames[index].size;
      if (clip.frames[index].key) ++c.keyFrames;
      // The clip wraps to its first frame while the timestamp keeps rising.
      index = (index + 1) % clip.frames.size();
      videoTs += frameTicks;
      nextVideo += frameInterval;
    }
    const double dt = std::chrono::duration<double>(now - lastTick).count();
    lastTick = now;
    // Refills pacingBps/8 bytes per second, capped at 5 ms worth. For example, 2 Mbit/s refills
    // 250000 B/s with a cap of 1250 bytes. A rate of 0 gives a practically unlimited budget.
    budget = pacingBps > 0 ? std::min(budget + pacingBps / 8 * dt, pacingBps / 8 * 0.005) : 1e18;
    // When idle, the budget is capped at 1500 bytes, so a new frame does not start with a large
    // burst.
    if (queue.empty()) budget = std::min(budget, 1500.0);
    // Any positive budget sends one more packet; the deficit is carried into the next refill.
    while (!queue.empty() && budget > 0) {
      const auto& q = queue.front();
      const auto& list = packets.frames[q.frame];
      const auto payload = list[q.packet];
      if (!videoOut.Write(payload, q.ts, q.packet + 1 == list.Count())) ++c.writeErrors;
      ++c.videoPackets;
      budget -= double(payload.size() + 12);
      queue.pop_front();
    }
  }
}

}  // namespace

// Returns 1 on any setup failure, after writing a message to stderr.
int RunPublisher(const PublisherOptions& options) {
  auto clip = ReadIVF(options.clip);
  if (!clip) {
    std::cerr << "publisher: " << clip.error().Message() << "\n";
    return 1;
  }
  auto client = NewClientEngine(1);
  if (!client) {
    std::cerr << "publisher: engine: " << client.error().Message() << "\n";
    return 1;
  }
  // Its keyFrameRequests counter drives Replay's key-frame jumps.
  auto feedback = std::make_shared<FeedbackCounters>();
  auto api = NewClientAPI((*client)->engine, ChainKind::Full, feedback);
  if (!api) {
    std::cerr << "publisher: api: " << api.error().Message() << "\n";
    return 1;
  }
  auto packets = Packetize(*clip);
  if (!packets) {
    std::cerr << "publisher: packetize: " << packets.error().Message() << "\n";
    return 1;
  }
  auto video = webrtc::NewLocalRTPTrack(VP8Capability(), "video", kStreamID);
  auto audio = webrtc::NewLocalRTPTrack(OpusCapability(), "audio", kStreamID);
  auto pc = (*api)->NewPeerConnection({});
  if (!pc) {
    std::cerr << "publisher: cannot make the track or the connection\n";
    return 1;
  }
  if (auto st = (*pc)->AddTrack(video); !st) {
    std::cerr << "publisher: " << st.error().Message() << "\n";
    return 1;
  }
  if (auto st = (*pc)->AddTrack(audio); !st) {
    std::cerr << "publisher: " << st.error().Message() << "\n";
    return 1;
  }
  // WHIP offer to /whip/<room>, with a 10 s limit.
  if (auto st = Negotiate(**pc, options.endpoint, "/whip/" + options.room, options.token, std::chrono::seconds(10));
      !st) {
    std::cerr << "publisher: " << st.error().Message() << "\n";
    return 1;
  }
  if (!WaitConnected(**pc, std::chrono::seconds(15))) {
    std::cerr << "publisher: not connected\n";
    return 1;
  }
  std::cout << "{\"publishing\":true,\"frames\":" << clip->frames.size() << ",\"profile\":\"" << (*pc)->SRTPProfile()
            << "\"}" << std::endl;

  // The driver ends the publisher by closing its stdin; the duration bound is the backstop.
  std::atomic<bool> stop{false};
  // Reads stdin until EOF, then sets `stop`. The thread is detached because getline may still be
  // blocking, and main ends with std::_Exit.
  std::thread watcher([&stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop = true;
  });
  watcher.detach();
  Counters c;
  // seconds = frames × den / num, so 300 frames at 30/1 is 10 s. `bytes` is the whole file, so the
  // rate includes the IVF headers.
  double seconds = double(clip->frames.size()) * clip->fpsDen / clip->fpsNum;
  double clipBps = double(clip->bytes.size()) * 8 / seconds;
  Replay(*clip, *packets, *video, *audio, options.pacingFactor * clipBps, feedback->keyFrameRequests, stop,
         Clock::now() + options.maxDuration, c);
  std::cout << "{\"frames\":" << c.frames << ",\"keyFrames\":" << c.keyFrames << ",\"keyJumps\":" << c.keyJumps
            << ",\"keyRequests\":" << feedback->keyFrameRequests.load()
            << ",\"nackedPackets\":" << feedback->nackedPackets.load() << ",\"videoPackets\":" << c.videoPackets
            << ",\"maxQueue\":" << c.maxQueue << ",\"audio\":" << c.audio << ",\"videoBytes\":" << c.bytes
            << ",\"writeErrors\":" << c.writeErrors << "}" << std::endl;
  (void)(*pc)->Close();
  // Returns 0 whatever writeErrors reached; the count is reported in the JSON line.
  return 0;
}

}  // namespace fanout
