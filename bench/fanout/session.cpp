/*
 * Builds the client side of the benchmark: a MediaEngine whose events are posted to a private
 * EventLoop thread, an API whose codec table offers only VP8 and Opus with either a light or the
 * default interceptor chain, and the offer-answer exchange over HTTP. NewClientEngine comes first.
 * Its engine feeds NewClientAPI, whose API creates the peer connections that Negotiate drives. An
 * optional FeedbackCounters object is shared by every interceptor the factory makes, so it sums
 * key-frame requests and NACKed packets over all connections of that API.
 */
#include "session.hpp"

#include <future>

#include "http_client.hpp"
#include "webrtc/interceptor/default_chain.hpp"

namespace fanout {
namespace {

// NACK for retransmission and PLI for key-frame requests; only the VP8 capability carries them,
// and Opus offers no feedback.
std::vector<webrtc::RTCPFeedback> VideoFeedback() { return {{"nack", ""}, {"nack", "pli"}}; }

// Counts key-frame requests, so the publisher can answer them the way an encoder would, and
// the packets the service asks to be resent.
class FeedbackCounter final : public webrtc::interceptor::Interceptor {
 public:
  explicit FeedbackCounter(std::shared_ptr<FeedbackCounters> counters) : counters_(std::move(counters)) {}
  // One compound packet adds at most one key-frame request, however many PLI and FIR messages it
  // holds; NACKs instead add every lost sequence number they list.
  void OnIncomingRTCP(const webrtc::interceptor::CompoundRTCP& rtcp, webrtc::interceptor::Time) override {
    if (!rtcp.plis.empty() || !rtcp.firs.empty()) counters_->keyFrameRequests.fetch_add(1, std::memory_order_relaxed);
    for (const auto& nack : rtcp.nacks) {
      counters_->nackedPackets.fetch_add(nack.LostSequenceNumbers().size(), std::memory_order_relaxed);
    }
  }

 private:
  std::shared_ptr<FeedbackCounters> counters_;
};

class FeedbackCounterFactory final : public webrtc::interceptor::InterceptorFactory {
 public:
  explicit FeedbackCounterFactory(std::shared_ptr<FeedbackCounters> counters) : counters_(std::move(counters)) {}
  // Each connection's chain gets its own interceptor, but all of them write to the factory's one
  // set of counters.
  base::Result<std::unique_ptr<webrtc::interceptor::Interceptor>> NewInterceptor(
      const webrtc::interceptor::ChainContext&) override {
    return std::make_unique<FeedbackCounter>(counters_);
  }

 private:
  std::shared_ptr<FeedbackCounters> counters_;
};

}  // namespace

// The thread starts in the initializer and runs Run at once; thread_ is the last declared member,
// so the mutex, queue and flag are built before it starts.
EventLoop::EventLoop() : thread_([this] { Run(); }) {}

EventLoop::~EventLoop() {
  {
    std::lock_guard lock(mutex_);
    // Setting stop_ under the lock keeps the waiting thread from missing the wakeup; Run still
    // drains the queue before it returns, so work posted before destruction is executed.
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void EventLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void EventLoop::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while a task runs, so a task may call Post without deadlocking and
    // posters are not held up by a slow task.
    lock.unlock();
    fn();
    lock.lock();
  }
}

base::Result<std::unique_ptr<ClientEngine>> NewClientEngine(size_t workers) {
  auto client = std::make_unique<ClientEngine>();
  client->loop = std::make_unique<EventLoop>();
  webrtc::EngineConfig config;
  config.workers = workers;
  // Candidates come only from loopback, matching Endpoint's default host.
  config.localAddresses = {"127.0.0.1"};
  config.includeLoopback = true;
  EventLoop* loop = client->loop.get();
  // The raw pointer stays valid because ClientEngine resets its engine before its loop is
  // destroyed.
  config.post = [loop](std::function<void()> fn) { loop->Post(std::move(fn)); };
  auto engine = webrtc::MediaEngine::Create(std::move(config));
  if (!engine) return std::unexpected(engine.error());
  client->engine = std::move(*engine);
  return client;
}

webrtc::RTPCodecCapability VP8Capability() { return {"video/VP8", 90000, 0, "", VideoFeedback()}; }
webrtc::RTPCodecCapability OpusCapability() { return {"audio/opus", 48000, 2, "minptime=10;useinbandfec=1", {}}; }

base::Result<std::shared_ptr<webrtc::API>> NewClientAPI(std::shared_ptr<webrtc::MediaEngine> engine, ChainKind chain,
                                                        std::shared_ptr<FeedbackCounters> feedback) {
  webrtc::CodecTable table;
  if (auto st = table.RegisterCodec({VP8Capability(), kVP8PayloadType}, webrtc::MediaKind::Video); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = table.RegisterCodec({OpusCapability(), kOpusPayloadType}, webrtc::MediaKind::Audio); !st) {
    return std::unexpected(st.error());
  }
  webrtc::interceptor::Registry registry;
  if (chain == ChainKind::Full) {
    if (auto st = webrtc::interceptor::RegisterDefaultInterceptors(table, registry); !st) {
      return std::unexpected(st.error());
    }
  } else {
    for (auto kind : {webrtc::MediaKind::Video, webrtc::MediaKind::Audio}) {
      if (auto st = table.RegisterHeaderExtension({std::string(webrtc::kMidExtensionURI)}, kind); !st) {
        return std::unexpected(st.error());
      }
    }
    // The server's liveness clock counts what it receives from the peer, and STUN keepalives
    // never reach it: without reports a silent viewer is dropped after 5 s.
    registry.Add(webrtc::interceptor::NewReceiverReportFactory());
  }
  // The counting stage is registered last, after either chain.
  if (feedback) registry.Add(std::make_shared<FeedbackCounterFactory>(std::move(feedback)));
  return std::make_shared<webrtc::API>(std::move(engine), std::move(table), std::move(registry));
}

base::Status Negotiate(webrtc::RTCPeerConnection& pc, const Endpoint& endpoint, const std::string& target,
                       const std::string& token, std::chrono::milliseconds gatherTimeout) {
  auto offer = pc.CreateOffer();
  if (!offer) return base::Fail("create offer: " + offer.error().Message());
  // The promise lives in a shared_ptr so the callback can still set it after Negotiate has
  // returned on a timeout.
  auto gathered = std::make_shared<std::promise<void>>();
  auto done = gathered->get_future();
  // Registered before SetLocalDescription starts gathering, so a completion that fires right away
  // is not lost.
  pc.OnGatheringComplete([gathered] { gathered->set_value(); });
  if (auto st = pc.SetLocalDescription(*offer); !st) return base::Fail("set local: " + st.error().Message());
  // Non-trickle: the local description is read for the POST only after gathering ends, so it
  // carries every candidate.
  if (done.wait_for(gatherTimeout) != std::future_status::ready) return base::Fail("gathering timed out");
  auto reply = HttpPost(endpoint.host, endpoint.port, target, token, "application/sdp", pc.LocalDescription());
  if (!reply) return base::Fail("POST " + target + ": " + reply.error().Message());
  // A new session is answered with 201 and the answer SDP as body; any other status, 200 included,
  // becomes an error that quotes the body.
  if (reply->status != 201) {
    return base::Fail("POST " + target + ": status " + std::to_string(reply->status) + ": " + reply->body);
  }
  if (auto st = pc.SetRemoteDescription(reply->body); !st) return base::Fail("set remote: " + st.error().Message());
  return {};
}

}  // namespace fanout
