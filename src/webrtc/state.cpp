/*
 * Names peer-connection states and folds one ICE and one DTLS state into one, checked in priority
 * order: closed beats failed, and failed beats disconnected.
 */
#include "webrtc/state.hpp"

namespace webrtc {

std::string_view ToString(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
  }
  // Reached only for a value outside the enumerators, since each named one returns above.
  return "unknown";
}

PeerConnectionState DeriveState(ICEConnectionState ice, dtls::State dtls, bool closed) {
  using I = ICEConnectionState;
  if (closed || ice == I::Closed || dtls == dtls::State::Closed) return PeerConnectionState::Closed;
  if (ice == I::Failed || dtls == dtls::State::Failed) return PeerConnectionState::Failed;
  if (ice == I::Disconnected) return PeerConnectionState::Disconnected;
  const bool iceUp = ice == I::Connected || ice == I::Completed;
  // Example: ICE Completed with DTLS Connected gives Connected, but ICE Connected with DTLS still
  // New falls through to Connecting.
  if (iceUp && dtls == dtls::State::Connected) return PeerConnectionState::Connected;
  if (ice == I::New && dtls == dtls::State::New) return PeerConnectionState::New;
  return PeerConnectionState::Connecting;
}

}  // namespace webrtc
