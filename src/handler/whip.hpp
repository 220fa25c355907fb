#pragma once
// The publish endpoint's pieces that outlive the request: the publisher's session (recovery
// timer, teardown), the track callback and the guard around each forwarding task.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/request_context.hpp"
#include "handler/forwarding.hpp"
#include "room/room.hpp"
#include "webrtc/event_queue.hpp"
#include "webrtc/remote_track.hpp"
#include "webrtc/state.hpp"

namespace handler {

// A real offer is under 20 KB; this bounds what one request can make the server hold.
inline constexpr size_t kMaxOfferBody = 256 * 1024;
// Both local tracks of a room carry it, so viewers see one media stream.
inline constexpr std::string_view kMediaStreamID = "ostrel";
inline constexpr std::chrono::seconds kPublisherRecovery{10};

// Counts one connection attempt when the request ends, with the outcome it reached.
class AttemptCounter {
 public:
  explicit AttemptCounter(std::string_view protocol) : protocol_(protocol) {}
  AttemptCounter(const AttemptCounter&) = delete;
  AttemptCounter& operator=(const AttemptCounter&) = delete;
  ~AttemptCounter();
  void Succeeded() { success_ = true; }

 private:
  std::string_view protocol_;
  bool success_ = false;
};

// One publisher connection's state shared by its callbacks.
class PublisherSession : public std::enable_shared_from_this<PublisherSession> {
 public:
  using StateReader = std::function<webrtc::PeerConnectionState()>;

  PublisherSession(base::RequestContext ctx, std::string roomId, std::shared_ptr<room::StreamRoom> room,
                   boost::asio::any_io_executor executor, StateReader currentState,
                   webrtc::PostFunction post, std::chrono::steady_clock::duration recovery = kPublisherRecovery);

  void OnConnectionState(webrtc::PeerConnectionState state);
  void OnTrack(const std::shared_ptr<webrtc::RemoteTrack>& track);
  // Room inactive, viewers closed; the publisher, the tracks and the room stay.
  void Teardown();
  // Keeps the publisher's connection alive until it fails or closes, even once a later
  // publisher has replaced it in the room: its tracks go on feeding the room meanwhile.
  void HoldConnection(std::shared_ptr<void> connection);

  bool RecoveryPending() const;

 private:
  void onRecoveryTimer();
  void readyAction();

  const base::RequestContext ctx_;
  const std::string roomId_;
  const std::shared_ptr<room::StreamRoom> room_;
  boost::asio::any_io_executor executor_;
  const StateReader currentState_;
  const webrtc::PostFunction post_;
  const std::chrono::steady_clock::duration recovery_;

  mutable std::mutex mu_;  // guards the recovery slot and the held connection
  std::shared_ptr<boost::asio::steady_timer> recoveryTimer_;
  std::shared_ptr<void> held_;
};

// Wraps a forwarding task so that an exception escaping it is logged and ends only that task:
// later packets are ignored and `unhook` runs once (off the worker) to drop the task's state.
ForwardingTask guardForwarding(base::RequestContext ctx, std::string roomId, ForwardingTask task,
                               std::function<void()> unhook);

}  // namespace handler
