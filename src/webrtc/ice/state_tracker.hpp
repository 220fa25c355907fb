#pragma once
// The ICE connection state as browsers report it, derived from libnice's component state and
// our own liveness clock. libnice's timers cannot express "5 s of silence" or recover from
// it, so received packets drive the clock. Pure: time comes in as arguments.
#include <chrono>
#include <optional>
#include <string_view>

namespace webrtc::ice {

enum class GatheringState { New, Gathering, Complete };

// "completed" exists for the W3C model; this agent never reports it, like most servers.
enum class ConnectionState { New, Checking, Connected, Completed, Disconnected, Failed, Closed };

std::string_view ToString(GatheringState state);
std::string_view ToString(ConnectionState state);

// libnice's NiceComponentState, mirrored so that this header needs no libnice.
enum class NiceState { Disconnected, Gathering, Connecting, Connected, Ready, Failed };

using Clock = std::chrono::steady_clock;

class StateTracker {
 public:
  static constexpr std::chrono::seconds kDisconnectedAfter{5};
  static constexpr std::chrono::seconds kFailedAfter{30};

  StateTracker() = default;
  StateTracker(Clock::duration disconnectedAfter, Clock::duration failedAfter)
      : disconnectedAfter_(disconnectedAfter), failedAfter_(failedAfter) {}

  // Each returns the new state when it changed.
  std::optional<ConnectionState> OnNiceState(NiceState nice, Clock::time_point now);
  std::optional<ConnectionState> OnReceived(Clock::time_point now);
  std::optional<ConnectionState> OnTick(Clock::time_point now);
  std::optional<ConnectionState> OnClose();

  ConnectionState State() const { return state_; }
  bool Established() const {
    return state_ == ConnectionState::Connected || state_ == ConnectionState::Disconnected;
  }

 private:
  std::optional<ConnectionState> Set(ConnectionState next);

  Clock::duration disconnectedAfter_ = kDisconnectedAfter;
  Clock::duration failedAfter_ = kFailedAfter;
  ConnectionState state_ = ConnectionState::New;
  Clock::time_point lastReceived_{};
};

// Decides when the connection has been quiet long enough to need a keepalive.
class KeepaliveTimer {
 public:
  explicit KeepaliveTimer(Clock::duration idle) : idle_(idle) {}
  void OnSent(Clock::time_point now) {
    lastSent_ = now;
    sent_ = true;
  }
  bool Due(Clock::time_point now) const { return !sent_ || now - lastSent_ >= idle_; }

 private:
  Clock::duration idle_;
  Clock::time_point lastSent_{};
  bool sent_ = false;
};

}  // namespace webrtc::ice
