/*
 * Keeps one stream room's state behind a single shared_mutex: setters and subscriber changes lock
 * it exclusively, and getters share it and hand out copies of the stored pointers. The
 * tracks-ready Signal lets viewers wait for the publisher's tracks, and the debounce timer runs a
 * callback once a burst of resets ends. DispatchKeyFrame sends PLIs through the publisher's
 * connection. stop, called by the registry, closes the publisher and every viewer.
 */
#include "room/room.hpp"

#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "logging/logger.hpp"
#include "room/pli.hpp"

namespace room {

void RoomSummary::WriteJSON(base::JsonWriter& w) const {
  w.BeginObject();
  w.Key("id").String(ID);
  w.Key("tenantId").String(TenantID);
  w.Key("createdAt").String(base::FormatRFC3339Local(CreatedAt));
  w.Key("isActive").Bool(IsActive);
  w.EndObject();
}

StreamRoom::StreamRoom(std::string id, std::string tenantId, asio::any_io_executor executor)
    : ID(std::move(id)),
      TenantID(std::move(tenantId)),
      CreatedAt(std::chrono::system_clock::now()),
      executor_(std::move(executor)),
      trackReady_(std::make_shared<Signal>()) {}

std::shared_ptr<StreamRoom> New(std::string id, std::string tenantId, asio::any_io_executor executor) {
  return std::make_shared<StreamRoom>(std::move(id), std::move(tenantId), std::move(executor));
}

void StreamRoom::SetPublisher(std::shared_ptr<webrtc::PeerConnection> pc) {
  std::unique_lock lk(mutex_);
  publisher_ = std::move(pc);
}

void StreamRoom::SetVideoTrack(std::shared_ptr<webrtc::LocalSampleTrack> track) {
  std::unique_lock lk(mutex_);
  videoTrack_ = std::move(track);
}

void StreamRoom::SetAudioTrack(std::shared_ptr<webrtc::LocalRTPTrack> track) {
  std::unique_lock lk(mutex_);
  audioTrack_ = std::move(track);
}

void StreamRoom::SetActive(bool active) {
  std::unique_lock lk(mutex_);
  isActive_ = active;
}

bool StreamRoom::GetIsActive() const {
  std::shared_lock lk(mutex_);
  return isActive_;
}

std::shared_ptr<webrtc::PeerConnection> StreamRoom::GetPublisher() const {
  std::shared_lock lk(mutex_);
  return publisher_;
}

std::shared_ptr<webrtc::LocalSampleTrack> StreamRoom::GetVideoTrack() const {
  std::shared_lock lk(mutex_);
  return videoTrack_;
}

std::shared_ptr<webrtc::LocalRTPTrack> StreamRoom::GetAudioTrack() const {
  std::shared_lock lk(mutex_);
  return audioTrack_;
}

StreamRoom::TrackPair StreamRoom::GetTracks() const {
  std::shared_lock lk(mutex_);
  return {videoTrack_, audioTrack_};
}

RoomSummary StreamRoom::Summary() const {
  std::shared_lock lk(mutex_);
  return {ID, TenantID, CreatedAt, isActive_};
}

void StreamRoom::AddSubscriber(const std::string& subscriberId, std::shared_ptr<webrtc::PeerConnection> pc) {
  std::unique_lock lk(mutex_);
  subscribers_.insert_or_assign(subscriberId, std::move(pc));
}

void StreamRoom::RemoveSubscriber(const std::string& subscriberId) {
  std::unique_lock lk(mutex_);
  auto it = subscribers_.find(subscriberId);
  if (it == subscribers_.end()) return;
  // Closing under the lock is safe: the stack reports the close on a task of its own.
  if (it->second) (void)it->second->Close();
  subscribers_.erase(it);
}

size_t StreamRoom::GetSubscriberCount() const {
  std::shared_lock lk(mutex_);
  return subscribers_.size();
}

void StreamRoom::CloseAllSubscribers(std::string_view roomId) {
  // A shared lock is enough because the map is only read here; entries stay until RemoveSubscriber
  // erases them.
  std::shared_lock lk(mutex_);
  for (const auto& [subscriberId, pc] : subscribers_) {
    logging::Debug({}, "room.peer.removed", "Closing subscriber: publisher left room",
                   {{"roomId", roomId}, {"subscriberId", subscriberId}});
    if (pc) (void)pc->Close();
  }
}

void StreamRoom::SignalTrackReady() { trackReady_->Fire(); }

asio::awaitable<bool> StreamRoom::WaitTrackReady(std::chrono::steady_clock::duration timeout) const {
  // The signal outlives this wait even if the room is dropped meanwhile.
  std::shared_ptr<const Signal> signal = trackReady_;
  co_return co_await signal->Wait(timeout);
}

void StreamRoom::ResetTrackDebounce(std::function<void()> callback) {
  std::unique_lock lk(mutex_);
  // Cancelling makes the old timer's handler run with operation_aborted, which the ec check below
  // turns into a no-op.
  if (trackTimer_) trackTimer_->cancel();
  auto timer = std::make_shared<asio::steady_timer>(executor_, kTrackDebounce);
  // Example: calls A and B get generations 1 and 2. If A's timer had already expired before B
  // cancelled it, A's handler still runs with no error, but 1 != 2, so it returns without calling
  // A's callback.
  const uint64_t generation = ++trackTimerGeneration_;
  trackTimer_ = timer;
  // The weak pointer keeps a pending timer from holding the room alive. Capturing timer keeps the
  // timer object alive until its handler has run.
  timer->async_wait([weak = weak_from_this(), timer, generation,
                     cb = std::move(callback)](const boost::system::error_code& ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self) return;
    {
      std::unique_lock lk2(self->mutex_);
      // A reset that came after this timer expired, but before it ran, supersedes it.
      if (self->trackTimerGeneration_ != generation) return;
      self->trackTimer_.reset();
    }
    // The callback runs after the lock is released, so it may call room methods that take mutex_
    // without deadlocking.
    if (cb) cb();
  });
}

void StreamRoom::DispatchKeyFrame(const base::RequestContext& ctx, std::string_view subscriberId) const {
  // The publisher is copied out under the lock, so the RTCP writes below run with no room lock
  // held.
  std::shared_ptr<webrtc::PeerConnection> publisher = GetPublisher();
  if (!publisher) return;
  for (const auto& track : publisher->ReceiverTracks()) {
    if (!track || track->Kind() != webrtc::MediaKind::Video) continue;
    const uint32_t ssrc = track->SSRC();
    // The sender SSRC is 0, and one PLI goes out for each video track.
    const auto pli = BuildPLI(0, ssrc);
    auto st = publisher->WriteRTCP(pli);
    if (!st) {
      logging::WarnErr(ctx, "stream.peer.pli.failed", "Failed to dispatch PLI", st.error(),
                       {{"roomId", ID}, {"subscriberId", subscriberId}, {"ssrc", ssrc}});
      continue;
    }
    logging::Debug(ctx, "stream.peer.pli.dispatched", "PLI dispatched",
                   {{"roomId", ID}, {"subscriberId", subscriberId}, {"ssrc", ssrc}});
  }
}

void StreamRoom::stop(std::string_view roomId) {
  std::unique_lock lk(mutex_);
  // Viewers still waiting for a publisher stop waiting; they will find no tracks.
  trackReady_->Fire();
  if (publisher_) {
    (void)publisher_->Close();
    publisher_.reset();
  }
  videoTrack_.reset();
  audioTrack_.reset();
  // Viewer connections are closed but kept in the map, as in CloseAllSubscribers.
  for (const auto& [subscriberId, pc] : subscribers_) {
    logging::Debug({}, "room.peer.removed", "Closing subscriber during room stop",
                   {{"roomId", roomId}, {"subscriberId", subscriberId}});
    if (pc) (void)pc->Close();
  }
}

}  // namespace room
