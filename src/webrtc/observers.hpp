#pragma once
// The handlers an application registers on a peer connection, and the delivery of the
// connection's events to them on the control plane: in order, one at a time, never inside a
// call into the connection. A registration replaces the handler of the same kind.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/event_queue.hpp"
#include "webrtc/remote_track.hpp"
#include "webrtc/state.hpp"

namespace webrtc {

// A local candidate as gathered.
struct ICECandidateInfo {
  std::string candidate;  // "candidate:..."
  std::string type;       // "host", "srflx", "prflx", "relay"
  std::string protocol;   // "udp", "tcp"
};

class Observers : public std::enable_shared_from_this<Observers> {
 public:
  using TrackHandler = std::function<void(std::shared_ptr<RemoteTrack>)>;
  using StateHandler = std::function<void(PeerConnectionState)>;
  using ICEStateHandler = std::function<void(ICEConnectionState)>;
  using GatheringHandler = std::function<void(ICEGatheringState)>;
  // Null once gathering is complete.
  using CandidateHandler = std::function<void(const std::optional<ICECandidateInfo>&)>;

  explicit Observers(PostFunction post);

  void OnTrack(TrackHandler h);
  void OnConnectionStateChange(StateHandler h);
  void OnICEConnectionStateChange(ICEStateHandler h);
  void OnICEGatheringStateChange(GatheringHandler h);
  void OnICECandidate(CandidateHandler h);
  // Runs once on the control plane when gathering completes (soon, if it already has).
  void OnGatheringComplete(std::function<void()> done);

  // From any thread; delivered later.
  void EmitTrack(std::shared_ptr<RemoteTrack> track);
  void EmitConnectionState(PeerConnectionState state);
  void EmitICEConnectionState(ICEConnectionState state);
  void EmitGatheringState(ICEGatheringState state);
  void EmitCandidate(std::optional<ICECandidateInfo> candidate);

  PeerConnectionState ConnectionState() const { return state_.load(); }
  ICEConnectionState ICEState() const { return iceState_.load(); }

 private:
  template <class H, class... A>
  void Deliver(H Observers::*handler, A... args);
  void GatheringDone();
  void DropHandlers();  // after closed: handlers may hold the connection

  std::shared_ptr<EventQueue> queue_;
  mutable std::mutex mutex_;
  TrackHandler onTrack_;
  StateHandler onState_;
  ICEStateHandler onICEState_;
  GatheringHandler onGathering_;
  CandidateHandler onCandidate_;
  bool gatheringComplete_ = false;
  std::vector<std::function<void()>> gatheringWaiters_;
  std::atomic<PeerConnectionState> state_{PeerConnectionState::New};
  std::atomic<ICEConnectionState> iceState_{ICEConnectionState::New};
};

}  // namespace webrtc
