#pragma once
// The publisher's video path: packets rebuilt into frames, each frame written once to the
// room's video track. The task entry points are declared in forwarding.hpp; the steps below
// are exposed so that tests can drive them one at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/request_context.hpp"
#include "handler/forwarding.hpp"
#include "webrtc/codec/depacketizer.hpp"
#include "webrtc/codec/sample_builder.hpp"

namespace handler {

inline constexpr uint16_t kVideoMaxLate = 500;            // packets the reassembler may hold back
inline constexpr uint32_t kDefaultVideoClockRate = 90000;  // for a codec that states none
inline constexpr std::chrono::milliseconds kVideoMaxDelay{2000};
// Stands in for a duration the reassembler could not know (last frame, equal timestamps).
inline constexpr std::chrono::nanoseconds kFallbackFrameDuration{33'333'333};
inline constexpr uint64_t kPacketLogEvery = 300;
inline constexpr uint64_t kFrameLogEvery = 100;

// The depacketizer for a MIME type compared exactly ("video/VP8", "video/H264"), or null.
std::unique_ptr<webrtc::codec::Depacketizer> videoDepacketizer(std::string_view mimeType);

// Writes every frame the reassembler can release now. The getter is asked once per frame so
// that a track the room loses or gains takes effect at the next frame.
void flushVideoSamples(const base::RequestContext& ctx, const std::string& roomId, const VideoTrackGetter& getTrack,
                       webrtc::codec::SampleBuilder& builder, std::atomic<uint64_t>& samples);

// The sampled per-frame lines: frame 1, every 100th, and every frame with packets lost before it.
void logVideoSample(const base::RequestContext& ctx, const std::string& roomId, uint64_t sampleNumber,
                    const webrtc::codec::Frame& frame);

}  // namespace handler
