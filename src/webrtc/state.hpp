#pragma once
// Connection states of a peer connection as browsers name them, derived from ICE and DTLS.
#include <string_view>

#include "webrtc/dtls/transport.hpp"
#include "webrtc/ice/state_tracker.hpp"

namespace webrtc {

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
using ICEConnectionState = ice::ConnectionState;
using ICEGatheringState = ice::GatheringState;

std::string_view ToString(PeerConnectionState state);

// The aggregate of the W3C model for one ICE and one DTLS transport. `closed` is our own
// close; a DTLS close_notify from the peer counts as closed too.
PeerConnectionState DeriveState(ICEConnectionState ice, dtls::State dtls, bool closed);

}  // namespace webrtc
