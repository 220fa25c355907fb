/*
 * Maps libnice component states, received traffic and periodic ticks onto the browser-style
 * connection state that StateTracker holds. Each handler returns a state only when Set actually
 * changed it, so a caller reports each transition once. Failed and Closed ignore libnice events.
 * The silence since the last received packet moves an established connection between Connected,
 * Disconnected and Failed.
 */
#include "webrtc/ice/state_tracker.hpp"

namespace webrtc::ice {

std::string_view ToString(GatheringState state) {
  switch (state) {
    case GatheringState::New: return "new";
    case GatheringState::Gathering: return "gathering";
    case GatheringState::Complete: return "complete";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

std::string_view ToString(ConnectionState state) {
  switch (state) {
    case ConnectionState::New: return "new";
    case ConnectionState::Checking: return "checking";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Completed: return "completed";
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Failed: return "failed";
    case ConnectionState::Closed: return "closed";
  }
  return "unknown";
}

std::optional<ConnectionState> StateTracker::Set(ConnectionState next) {
  // Setting the current state again yields nothing, which is how repeated events stay silent.
  if (next == state_) return std::nullopt;
  state_ = next;
  return next;
}

std::optional<ConnectionState> StateTracker::OnNiceState(NiceState nice, Clock::time_point now) {
  if (state_ == ConnectionState::Failed || state_ == ConnectionState::Closed) return std::nullopt;
  switch (nice) {
    case NiceState::Disconnected:
    case NiceState::Gathering:
      return std::nullopt;
    case NiceState::Connecting:
      // Later checks on an established connection (new pairs, renomination) are not a
      // state change for the user: the liveness clock speaks for it.
      return state_ == ConnectionState::New ? Set(ConnectionState::Checking) : std::nullopt;
    case NiceState::Connected:
    case NiceState::Ready:
      if (state_ != ConnectionState::New && state_ != ConnectionState::Checking) {
        return std::nullopt;  // only traffic brings a disconnected connection back
      }
      // Example: libnice reports Connected at t=10 while lastReceived_ is still 0, so the clock
      // moves to 10. A tick at t=14 then sees 4 s of silence, not 14. A later packet time is kept.
      if (lastReceived_ < now) lastReceived_ = now;  // the silence counts from here
      return Set(ConnectionState::Connected);
    case NiceState::Failed:
      return Set(ConnectionState::Failed);
  }
  return std::nullopt;
}

std::optional<ConnectionState> StateTracker::OnReceived(Clock::time_point now) {
  lastReceived_ = now;
  // Traffic revives only Disconnected. It leaves New, Checking or Failed as they are, but always
  // restarts the silence clock.
  return state_ == ConnectionState::Disconnected ? Set(ConnectionState::Connected) : std::nullopt;
}

std::optional<ConnectionState> StateTracker::OnTick(Clock::time_point now) {
  if (!Established()) return std::nullopt;
  const auto silence = now - lastReceived_;
  // The longer limit is tested first: with the defaults, 31 s of silence goes from Connected
  // straight to Failed without reporting Disconnected.
  if (silence > failedAfter_) return Set(ConnectionState::Failed);
  if (silence > disconnectedAfter_) return Set(ConnectionState::Disconnected);
  return std::nullopt;
}

// Applies from any state, Failed included.
std::optional<ConnectionState> StateTracker::OnClose() { return Set(ConnectionState::Closed); }

}  // namespace webrtc::ice
