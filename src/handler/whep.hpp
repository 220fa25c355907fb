#pragma once
// The playback endpoint's per-viewer connection-state reaction.
#include <memory>
#include <string>

#include "base/request_context.hpp"
#include "room/room.hpp"
#include "webrtc/state.hpp"

namespace handler {

// How long a viewer waits for a room's publisher tracks.
inline constexpr std::chrono::seconds kPublisherWait{15};

// Key-frame request on connected; the viewer leaves the room on disconnected, failed, closed.
void onSubscriberState(const base::RequestContext& ctx, room::StreamRoom& room, const std::string& roomId,
                       const std::string& subscriberId, webrtc::PeerConnectionState state);

}  // namespace handler
