#pragma once
// The forwarding tasks of a publisher's incoming tracks. The stack pushes a track's packets to
// handlers on the connection's worker; a "task" is the pair of handlers plus the state they
// share. The WHIP endpoint installs them inside its catch-all guard.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/request_context.hpp"
#include "webrtc/remote_track.hpp"
#include "webrtc/track.hpp"

namespace handler {

// The room's local track of a kind at the moment of the call, or null.
using VideoTrackGetter = std::function<std::shared_ptr<webrtc::LocalSampleTrack>()>;
using AudioTrackGetter = std::function<std::shared_ptr<webrtc::LocalRTPTrack>()>;

struct ForwardingTask {
  webrtc::RemoteTrack::PacketHandler onPacket;  // one call per packet read
  webrtc::RemoteTrack::EndHandler onEnd;        // once, when the reads end
};

// Video: frames rebuilt from the packets and written to the room's video track; a codec
// without a depacketizer gets the discard loop instead.
ForwardingTask forwardVideoSamples(base::RequestContext ctx, std::string roomId,
                                   VideoTrackGetter getTrack, std::shared_ptr<webrtc::RemoteTrack> track);
ForwardingTask drainUnsupportedVideoRTP(base::RequestContext ctx, std::string roomId,
                                        std::shared_ptr<webrtc::RemoteTrack> track);
// Audio: each packet relayed as read to the room's audio track.
ForwardingTask forwardAudioRTP(base::RequestContext ctx, std::string roomId, AudioTrackGetter getTrack,
                               std::shared_ptr<webrtc::RemoteTrack> track);

// How a track's reads ended: DEBUG for the end of the stream, WARN for anything else.
void rtpReadEnded(const base::RequestContext& ctx, const std::string& roomId, std::string_view kind,
                  const base::Error& err);

}  // namespace handler
