/*
 * Runs a set of WHEP viewers against one room and reports on them as JSON lines. Add grows
 * viewers_ to the requested size, negotiates the new slots from several connector threads at once,
 * then waits for their first key frames. Each remote track gets a packet handler that runs on the
 * connection's worker and updates that viewer's ViewerStats with relaxed atomics. Snap and Drops
 * read those counters from the driver thread. RunViewers maps stdin commands to these calls until
 * quit or EOF, then closes every connection.
 */
#include "viewers.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "clip.hpp"

namespace fanout {
namespace {

using Clock = std::chrono::steady_clock;

// Written by the viewer's worker (one writer per field), read by the driver thread.
struct ViewerStats {
  // Cumulative since the viewer was created; gaps counts missing sequence numbers, late and
  // duplicates count packets.
  std::atomic<uint64_t> video{0}, audio{0}, bytes{0}, gaps{0}, late{0}, duplicates{0};
  // Nanoseconds from postNs to the first packet and to the first VP8 key frame; -1 means not seen
  // yet.
  std::atomic<int64_t> firstPacketNs{-1}, firstKeyNs{-1};
  // Set in Connect just before negotiation starts, so it is in place before any handler can read
  // it.
  int64_t postNs = 0;
};

struct Viewer {
  std::shared_ptr<webrtc::RTCPeerConnection> pc;
  std::shared_ptr<ViewerStats> stats;
  // True only when Negotiate succeeded; other viewers keep their slot but are left out of most
  // totals.
  bool negotiated = false;
};

// Sequence continuity of one track; runs on the connection's worker.
struct SequenceCheck {
  bool started = false;
  uint16_t last = 0;
  void Take(uint16_t seq, ViewerStats& s) {
    if (!started) {
      started = true;
      last = seq;
      return;
    }
    // Unsigned 16-bit difference handles the wrap: last 65534 and seq 1 give step 3, so two gaps;
    // a seq one below last gives 0xFFFF, counted as late while last stays at the newest.
    const uint16_t step = static_cast<uint16_t>(seq - last);
    if (step == 0) {
      s.duplicates.fetch_add(1, std::memory_order_relaxed);
    } else if (step < 0x8000) {
      if (step > 1) s.gaps.fetch_add(step - 1, std::memory_order_relaxed);
      last = seq;
    } else {
      s.late.fetch_add(1, std::memory_order_relaxed);  // behind the newest: reordered or resent
    }
  }
};

void InstallHandler(const std::shared_ptr<webrtc::RemoteTrack>& track, std::shared_ptr<ViewerStats> stats) {
  const bool video = track->Kind() == webrtc::MediaKind::Video;
  ViewerStats* s = stats.get();
  track->SetPacketHandler(
      [stats = std::move(stats), s, video, check = SequenceCheck{}](const webrtc::rtp::PacketView& p) mutable {
        const int64_t now = NowNs();
        // Once stored, the time is non-negative, so later packets leave it alone.
        if (s->firstPacketNs.load(std::memory_order_relaxed) < 0) {
          s->firstPacketNs.store(now - s->postNs, std::memory_order_relaxed);
        }
        (video ? s->video : s->audio).fetch_add(1, std::memory_order_relaxed);
        s->bytes.fetch_add(p.Data().size(), std::memory_order_relaxed);
        check.Take(p.SequenceNumber(), *s);
        // The payload is parsed only for video and only until the first key frame is seen;
        // afterwards the check stops at the load.
        if (video && s->firstKeyNs.load(std::memory_order_relaxed) < 0 && StartsVP8KeyFrame(p.Payload())) {
          s->firstKeyNs.store(now - s->postNs, std::memory_order_relaxed);
        }
      },
      [](const base::Error&) {});
}

// Loopback delivers a whole frame's packets to a socket at once (the server sends a frame in
// one burst, with no link to spread it), so the default receive buffer overflows on key
// frames whenever this single-threaded client is a moment late. The stack owns the sockets;
// they are this process's, so they are found through /proc.
void EnlargeReceiveBuffers(int bytes) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    // Entries that are not numbers, such as . and .., parse to 0 and are skipped along with the
    // standard streams.
    const int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    int type = 0;
    socklen_t len = sizeof type;
    // getsockopt fails on descriptors that are not sockets, so files and the directory's own
    // descriptor are skipped, as are stream sockets.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) continue;
    int current = 0;
    len = sizeof current;
    // Buffers that are already large enough are left alone, so a scan after each add changes only
    // newer sockets.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &len) == 0 && current >= bytes) continue;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  closedir(dir);
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // User plus system time of the whole process, so it covers the engine's workers, the event loop
  // and the connector threads.
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string Quantiles(std::vector<double> v) {
  std::ostringstream o;
  o << "{\"n\":" << v.size();
  // An empty set prints only {"n":0}.
  if (!v.empty()) {
    std::sort(v.begin(), v.end());
    // Nearest rank on the sorted values, index q*(n-1) rounded half up: with n = 10 the median is
    // element 5 and p95 element 9, the maximum.
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    o << ",\"median\":" << at(0.5) << ",\"p95\":" << at(0.95) << ",\"max\":" << v.back();
  }
  o << "}";
  return o.str();
}

class Viewers {
 public:
  Viewers(const ViewerOptions& options, std::shared_ptr<webrtc::API> api) : options_(options), api_(std::move(api)) {}

  // total is the number of viewers wanted, not how many to add; a total at or below the current
  // size changes nothing.
  std::string Add(size_t total) {
    const size_t first = viewers_.size();
    if (total <= first) return "{\"cmd\":\"add\",\"total\":" + std::to_string(first) + ",\"added\":0}";
    // Resizing before the threads start keeps the vector from reallocating while they write to
    // distinct elements.
    viewers_.resize(total);
    const auto t0 = Clock::now();
    std::atomic<size_t> next{first};
    std::mutex errMu;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(options_.connectors, total - first); ++t) {
      threads.emplace_back([&] {
        // Each thread claims the next index from the shared counter until all slots are taken, so
        // at most connectors exchanges are in flight.
        for (size_t i; (i = next.fetch_add(1)) < total;) {
          if (auto st = Connect(viewers_[i]); !st) {
            std::lock_guard lock(errMu);
            // Only the first three messages are kept, which bounds the answer line.
            if (errors.size() < 3) errors.push_back(st.error().Message());
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    // Runs after every exchange has finished, so the new viewers' sockets exist; exchangeSeconds
    // includes this scan.
    if (options_.receiveBuffer > 0) EnlargeReceiveBuffers(options_.receiveBuffer);
    const double exchangeSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    // Wait for the new viewers' first key frames, bounded.
    const auto deadline = Clock::now() + options_.keyFrameWait;
    // Polls every 50 ms until every newly negotiated viewer has a key frame or keyFrameWait has
    // passed.
    while (Clock::now() < deadline && !AllHaveKeyFrame(first, total)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    size_t negotiated = 0, connected = 0;
    std::vector<double> keyMs, firstMs;
    // Only the slots added by this call are reported; failed ones count toward added but not
    // negotiated.
    for (size_t i = first; i < total; ++i) {
      const auto& v = viewers_[i];
      if (!v.negotiated) continue;
      ++negotiated;
      if (v.pc->ConnectionState() == webrtc::PeerConnectionState::Connected) ++connected;
      if (auto k = v.stats->firstKeyNs.load(); k >= 0) keyMs.push_back(double(k) / 1e6);
      if (auto f = v.stats->firstPacketNs.load(); f >= 0) firstMs.push_back(double(f) / 1e6);
    }
    std::ostringstream o;
    o << "{\"cmd\":\"add\",\"total\":" << total << ",\"added\":" << (total - first) << ",\"negotiated\":" << negotiated
      << ",\"connected\":" << connected << ",\"exchangeSeconds\":" << exchangeSeconds
      << ",\"firstPacketMs\":" << Quantiles(firstMs) << ",\"keyFrameMs\":" << Quantiles(keyMs) << ",\"errors\":[";
    for (size_t i = 0; i < errors.size(); ++i) o << (i ? "," : "") << Quote(errors[i]);
    o << "]}";
    return o.str();
  }

  // connected, receiving and the sums cover negotiated viewers only, while viewers counts every
  // slot, failed ones included.
  std::string Snap() const {
    uint64_t video = 0, audio = 0, bytes = 0, gaps = 0, late = 0, dup = 0;
    size_t connected = 0, receiving = 0;
    for (const auto& v : viewers_) {
      if (!v.negotiated) continue;
      if (v.pc->ConnectionState() == webrtc::PeerConnectionState::Connected) ++connected;
      const auto& s = *v.stats;
      video += s.video.load(std::memory_order_relaxed);
      audio += s.audio.load(std::memory_order_relaxed);
      bytes += s.bytes.load(std::memory_order_relaxed);
      gaps += s.gaps.load(std::memory_order_relaxed);
      late += s.late.load(std::memory_order_relaxed);
      dup += s.duplicates.load(std::memory_order_relaxed);
      if (s.firstPacketNs.load(std::memory_order_relaxed) >= 0) ++receiving;
    }
    std::ostringstream o;
    o << "{\"perViewer\":[";
    // The per-viewer arrays list every slot in index order, and a slot without stats shows 0.
    for (size_t i = 0; i < viewers_.size(); ++i) {
      const auto& v = viewers_[i];
      const uint64_t n = v.stats ? v.stats->video.load(std::memory_order_relaxed) +
                                       v.stats->audio.load(std::memory_order_relaxed)
                                 : 0;
      o << (i ? "," : "") << n;
    }
    o << "],\"gapsPerViewer\":[";
    for (size_t i = 0; i < viewers_.size(); ++i) {
      const auto& v = viewers_[i];
      o << (i ? "," : "") << (v.stats ? v.stats->gaps.load(std::memory_order_relaxed) : 0);
    }
    o << "],\"cmd\":\"snap\",\"viewers\":" << viewers_.size() << ",\"connected\":" << connected
      << ",\"receiving\":" << receiving << ",\"video\":" << video << ",\"audio\":" << audio << ",\"bytes\":" << bytes
      << ",\"gaps\":" << gaps << ",\"late\":" << late << ",\"duplicates\":" << dup << ",\"cpu\":" << CpuSeconds()
      << "}";
    return o.str();
  }

  // SRTP drops of every connection: asks each worker, so only at the end.
  std::string Drops() const {
    uint64_t auth = 0, replay = 0, other = 0, notReady = 0, sendFailed = 0;
    for (const auto& v : viewers_) {
      // Any viewer that got a connection is asked, including those whose negotiation failed.
      if (!v.pc) continue;
      const auto d = v.pc->Drops();
      auth += d.srtp.auth_failed;
      replay += d.srtp.replayed;
      // Every drop reason except authentication failure and replay is summed into other.
      other += d.srtp.too_short + d.srtp.bad_header + d.srtp.too_many_streams + d.srtp.other + d.malformed +
               d.unknownStream + d.unknownPayloadType;
      notReady += d.notReady;
      sendFailed += d.sendFailed;
    }
    std::ostringstream o;
    o << "{\"cmd\":\"drops\",\"authFailed\":" << auth << ",\"replayed\":" << replay << ",\"other\":" << other
      << ",\"notReady\":" << notReady << ",\"sendFailed\":" << sendFailed << "}";
    return o.str();
  }

  void CloseAll() {
    for (auto& v : viewers_) {
      // Close's status is ignored.
      if (v.pc) (void)v.pc->Close();
    }
  }

 private:
  // Escapes quote and backslash and turns control characters into spaces, so a message stays a
  // JSON string on one line.
  static std::string Quote(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') o += '\\';
      o += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
    return o + "\"";
  }

  bool AllHaveKeyFrame(size_t first, size_t total) const {
    for (size_t i = first; i < total; ++i) {
      // Viewers that failed to negotiate do not hold up the wait.
      if (viewers_[i].negotiated && viewers_[i].stats->firstKeyNs.load() < 0) return false;
    }
    return true;
  }

  base::Status Connect(Viewer& v) {
    // Stats come first, so Snap finds them even when the connection cannot be made.
    v.stats = std::make_shared<ViewerStats>();
    auto pc = api_->NewPeerConnection({});
    if (!pc) return std::unexpected(pc.error());
    v.pc = *pc;
    for (auto kind : {webrtc::MediaKind::Video, webrtc::MediaKind::Audio}) {
      // One video and one audio transceiver, so the offer has a section for each kind.
      if (auto st = v.pc->AddTransceiver(kind); !st) return st;
    }
    // Set before Negotiate, so tracks announced by the answer already get their handler.
    v.pc->OnTrack([stats = v.stats](std::shared_ptr<webrtc::RemoteTrack> track) { InstallHandler(track, stats); });
    v.stats->postNs = NowNs();
    // Ten seconds for candidate gathering before the exchange fails.
    auto st = Negotiate(*v.pc, options_.endpoint, "/whep/" + options_.room, options_.token, std::chrono::seconds(10));
    v.negotiated = st.has_value();
    return st;
  }

  // A reference, so the options must outlive this object, as they do in RunViewers.
  const ViewerOptions& options_;
  std::shared_ptr<webrtc::API> api_;
  std::vector<Viewer> viewers_;
};

}  // namespace

int RunViewers(const ViewerOptions& options) {
  auto client = NewClientEngine(options.workers);
  if (!client) {
    std::cerr << "viewers: engine: " << client.error().Message() << "\n";
    return 1;
  }
  auto api = NewClientAPI((*client)->engine, options.chain);
  if (!api) {
    std::cerr << "viewers: api: " << api.error().Message() << "\n";
    return 1;
  }
  // The backstop: the process ends by itself even if its driver never says quit.
  std::thread([limit = options.maxDuration] {
    std::this_thread::sleep_for(limit);
    std::cerr << "viewers: time limit reached\n";
    std::_Exit(3);
  }).detach();

  Viewers viewers(options, *api);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "add") {
      // A missing or unparsable count leaves n at 0, so add answers with added 0.
      size_t n = 0;
      in >> n;
      // endl flushes, so a driver reading the pipe gets each answer at once.
      std::cout << viewers.Add(n) << std::endl;
    } else if (cmd == "snap") {
      std::cout << viewers.Snap() << std::endl;
    } else if (cmd == "drops") {
      std::cout << viewers.Drops() << std::endl;
    } else if (cmd == "quit") {
      break;
    } else if (!cmd.empty()) {
      std::cout << "{\"error\":\"unknown command\"}" << std::endl;
    }
  }
  // Connections are closed here; on return the viewers go first, then the API, then the engine and
  // its loop.
  viewers.CloseAll();
  return 0;
}

}  // namespace fanout
