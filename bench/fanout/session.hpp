#pragma once
// What the benchmark's publisher and viewers share: a client-side media engine with its own
// event loop, the codec tables they offer, and the non-trickle WHIP/WHEP exchange as the
// offering side.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "webrtc/api.hpp"
#include "webrtc/engine.hpp"
#include "webrtc/peer_connection.hpp"

namespace fanout {

inline constexpr webrtc::PayloadType kVP8PayloadType = 98;
inline constexpr webrtc::PayloadType kOpusPayloadType = 111;
inline constexpr char kStreamID[] = "fanout-bench";

// Where the connections' events run: one thread, in order.
class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  void Post(std::function<void()> fn);

 private:
  void Run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// The loop outlives the engine: connections post events until the engine is gone.
struct ClientEngine {
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<webrtc::MediaEngine> engine;
  ~ClientEngine() { engine.reset(); }
};
base::Result<std::unique_ptr<ClientEngine>> NewClientEngine(size_t workers);

// VP8 and Opus only: the server then has exactly one choice per kind.
webrtc::RTPCodecCapability VP8Capability();
webrtc::RTPCodecCapability OpusCapability();

// light: the MID extension for demultiplexing and receiver reports once a second (no NACK,
// no transport-wide feedback). full: the stack's default stages, as a browser-like peer
// (receiver reports, NACK, transport-wide feedback).
enum class ChainKind { Light, Full };
// Feedback a sender receives, counted on the connection's worker.
struct FeedbackCounters {
  std::atomic<uint64_t> keyFrameRequests{0};  // PLI and FIR
  std::atomic<uint64_t> nackedPackets{0};     // sequence numbers named by NACKs
};
// `feedback`, when set, counts the feedback arriving on the connection.
base::Result<std::shared_ptr<webrtc::API>> NewClientAPI(std::shared_ptr<webrtc::MediaEngine> engine, ChainKind chain,
                                                        std::shared_ptr<FeedbackCounters> feedback = {});

struct Endpoint {
  std::string host = "127.0.0.1";
  uint16_t port = 9080;
};

// Offer, gather, POST to `target`, apply the answer. The error says which step failed.
base::Status Negotiate(webrtc::RTCPeerConnection& pc, const Endpoint& endpoint, const std::string& target,
                       const std::string& token, std::chrono::milliseconds gatherTimeout);

// Monotonic nanoseconds, for latencies measured across threads.
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace fanout
