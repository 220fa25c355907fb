#pragma once
// One live stream: its owner, its publisher, the two local tracks the publisher's media is
// re-sent on, its viewers, and the signal viewers wait on until the publisher's tracks settle.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_writer.hpp"
#include "base/request_context.hpp"
#include "base/time_format.hpp"
#include "room/signal.hpp"
#include "webrtc/peer.hpp"
#include "webrtc/track.hpp"

namespace room {

namespace asio = boost::asio;

// How long after the publisher's last new track the room turns active.
inline constexpr std::chrono::milliseconds kTrackDebounce{300};

// The public fields of a room as they were at one moment.
struct RoomSummary {
  std::string ID;
  std::string TenantID;
  base::SystemTime CreatedAt;
  bool IsActive = false;

  // {"id":...,"tenantId":...,"createdAt":RFC 3339 local time,"isActive":...}
  void WriteJSON(base::JsonWriter& w) const;
};

class Manager;

class StreamRoom : public std::enable_shared_from_this<StreamRoom> {
 public:
  using TrackPair = std::pair<std::shared_ptr<webrtc::LocalSampleTrack>, std::shared_ptr<webrtc::LocalRTPTrack>>;

  // Use New.
  StreamRoom(std::string id, std::string tenantId, asio::any_io_executor executor);
  StreamRoom(const StreamRoom&) = delete;
  StreamRoom& operator=(const StreamRoom&) = delete;

  // Fixed at creation; read without the lock.
  const std::string ID;
  const std::string TenantID;
  const base::SystemTime CreatedAt;

  // Setters replace the stored value only: a replaced track or connection is not closed.
  void SetPublisher(std::shared_ptr<webrtc::PeerConnection> pc);
  void SetVideoTrack(std::shared_ptr<webrtc::LocalSampleTrack> track);
  void SetAudioTrack(std::shared_ptr<webrtc::LocalRTPTrack> track);
  void SetActive(bool active);

  bool GetIsActive() const;
  std::shared_ptr<webrtc::PeerConnection> GetPublisher() const;
  std::shared_ptr<webrtc::LocalSampleTrack> GetVideoTrack() const;
  std::shared_ptr<webrtc::LocalRTPTrack> GetAudioTrack() const;
  // Both tracks read under one lock hold, so they belong together.
  TrackPair GetTracks() const;
  RoomSummary Summary() const;

  // Stores the viewer's connection; one already stored under the id is replaced, not closed.
  void AddSubscriber(const std::string& subscriberId, std::shared_ptr<webrtc::PeerConnection> pc);
  // Closes and forgets the viewer's connection; an unknown id is ignored.
  void RemoveSubscriber(const std::string& subscriberId);
  // Includes viewers that were closed but not yet removed.
  size_t GetSubscriberCount() const;
  // Closes every viewer connection (the publisher left); entries stay until each viewer's
  // connection reports its end and is removed.
  void CloseAllSubscribers(std::string_view roomId);

  // Fires the tracks-ready signal; only the first firing in the room's life counts.
  void SignalTrackReady();
  // The tracks-ready signal, for waiting only.
  std::shared_ptr<const Signal> TrackReadyCh() const { return trackReady_; }
  // true once the tracks are ready (at once when they already are), false after the timeout.
  asio::awaitable<bool> WaitTrackReady(std::chrono::steady_clock::duration timeout) const;

  // (Re)starts the debounce: the callback runs on the executor kTrackDebounce after the last
  // of a burst of calls. Exactly one timer is pending after any number of concurrent calls.
  void ResetTrackDebounce(std::function<void()> callback);

  // Asks the publisher for a key frame: one PLI per video track it sends. Failures are logged.
  void DispatchKeyFrame(const base::RequestContext& ctx, std::string_view subscriberId) const;

 private:
  friend class Manager;
  // Tear-down by the registry: fires the signal, closes and drops the publisher, drops the
  // tracks and closes every viewer. Called with the registry lock held.
  void stop(std::string_view roomId);

  asio::any_io_executor executor_;
  const std::shared_ptr<Signal> trackReady_;

  mutable std::shared_mutex mutex_;
  bool isActive_ = false;
  std::shared_ptr<webrtc::LocalSampleTrack> videoTrack_;
  std::shared_ptr<webrtc::LocalRTPTrack> audioTrack_;
  std::shared_ptr<webrtc::PeerConnection> publisher_;
  std::map<std::string, std::shared_ptr<webrtc::PeerConnection>, std::less<>> subscribers_;
  std::shared_ptr<asio::steady_timer> trackTimer_;
  // Identifies the latest debounce timer, so that a timer that expired just as it was replaced
  // does not run its callback.
  uint64_t trackTimerGeneration_ = 0;
};

// A new, inactive room created now. Its debounce timers run on the executor.
std::shared_ptr<StreamRoom> New(std::string id, std::string tenantId, asio::any_io_executor executor);

}  // namespace room
