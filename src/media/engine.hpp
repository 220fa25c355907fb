#pragma once
// The WebRTC API factory: the codec table, feedback, header extensions and processing chain
// with which every peer connection of the service is made.
#include <memory>

#include "base/error.hpp"
#include "webrtc/api.hpp"
#include "webrtc/engine.hpp"
#include "webrtc/sdp/codec.hpp"

namespace media {

inline constexpr webrtc::PayloadType kH264PayloadType = 96;
inline constexpr webrtc::PayloadType kVP8PayloadType = 98;
inline constexpr webrtc::PayloadType kOpusPayloadType = 111;

// H.264, VP8 and Opus in this order, with their own feedback; fails with the codec's text.
base::Status RegisterCodecs(webrtc::CodecTable& table);

// A new, independent API object per call, bound to the process's media engine (the workers
// and certificate every connection shares). Reads no configuration.
base::Result<std::shared_ptr<webrtc::API>> NewAPI(std::shared_ptr<webrtc::MediaEngine> engine);

}  // namespace media
