/*
 * Holds the peer connection's event handlers and delivers events to them through a posted queue,
 * not on the emitting thread. The handler setters and the gathering waiters share one mutex. Each
 * emitted event is posted as a task that reads the current handler when it runs. Gathering
 * completion releases the queued OnGatheringComplete callbacks, and the Closed state drops every
 * handler after it has been delivered.
 */
#include "webrtc/observers.hpp"

namespace webrtc {

Observers::Observers(PostFunction post) : queue_(std::make_shared<EventQueue>(std::move(post))) {}

void Observers::OnTrack(TrackHandler h) {
  std::lock_guard lock(mutex_);
  onTrack_ = std::move(h);
}
void Observers::OnConnectionStateChange(StateHandler h) {
  std::lock_guard lock(mutex_);
  onState_ = std::move(h);
}
void Observers::OnICEConnectionStateChange(ICEStateHandler h) {
  std::lock_guard lock(mutex_);
  onICEState_ = std::move(h);
}
void Observers::OnICEGatheringStateChange(GatheringHandler h) {
  std::lock_guard lock(mutex_);
  onGathering_ = std::move(h);
}
void Observers::OnICECandidate(CandidateHandler h) {
  std::lock_guard lock(mutex_);
  onCandidate_ = std::move(h);
}

void Observers::OnGatheringComplete(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    if (!gatheringComplete_) {
      gatheringWaiters_.push_back(std::move(done));
      return;
    }
  }
  // Once gathering is complete, the callback is posted at once instead of waiting.
  queue_->Post(std::move(done));
}

// The handler is read when the event runs, so one registered late still sees later events;
// it is called without the lock so that it may register handlers itself.
template <class H, class... A>
void Observers::Deliver(H Observers::*handler, A... args) {
  // The task holds a shared reference so that the object outlives every queued event, and the
  // arguments are captured by value.
  queue_->Post([self = shared_from_this(), handler, args...] {
    H h;
    {
      std::lock_guard lock(self->mutex_);
      h = (*self).*handler;
    }
    if (h) h(args...);
  });
}

void Observers::EmitTrack(std::shared_ptr<RemoteTrack> track) { Deliver(&Observers::onTrack_, std::move(track)); }

void Observers::EmitConnectionState(PeerConnectionState state) {
  state_.store(state);
  Deliver(&Observers::onState_, state);
  if (state == PeerConnectionState::Closed) {
    // Posted after the Closed delivery, so the state handler still sees Closed before it is
    // dropped.
    queue_->Post([self = shared_from_this()] { self->DropHandlers(); });
  }
}

void Observers::EmitICEConnectionState(ICEConnectionState state) {
  iceState_.store(state);
  Deliver(&Observers::onICEState_, state);
}

void Observers::EmitGatheringState(ICEGatheringState state) {
  Deliver(&Observers::onGathering_, state);
  if (state == ICEGatheringState::Complete) {
    queue_->Post([self = shared_from_this()] { self->GatheringDone(); });
  }
}

void Observers::EmitCandidate(std::optional<ICECandidateInfo> candidate) {
  Deliver(&Observers::onCandidate_, std::move(candidate));
}

void Observers::GatheringDone() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    gatheringComplete_ = true;
    waiters.swap(gatheringWaiters_);
  }
  // Run outside the lock so that a waiter may register handlers or further waiters.
  for (auto& w : waiters) w();
}

void Observers::DropHandlers() {
  // Destroyed outside the lock: a handler may own the last reference to its connection.
  TrackHandler track;
  StateHandler state;
  ICEStateHandler ice;
  GatheringHandler gathering;
  CandidateHandler candidate;
  std::vector<std::function<void()>> waiters;
  // Declared after the locals, the guard is destroyed first, so the swapped-out handlers and the
  // waiters that never ran are destroyed only after the mutex is free.
  std::lock_guard lock(mutex_);
  track.swap(onTrack_);
  state.swap(onState_);
  ice.swap(onICEState_);
  gathering.swap(onGathering_);
  candidate.swap(onCandidate_);
  waiters.swap(gatheringWaiters_);
}

}  // namespace webrtc
