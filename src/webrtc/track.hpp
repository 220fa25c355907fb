#pragma once
// Tracks as the service sees them. The stack implements these; the service holds them by
// shared reference and never sees packets' transport.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "webrtc/rtp/packet.hpp"
#include "webrtc/sdp/codec.hpp"  // MediaKind, shared with the negotiation code

namespace webrtc {

// A track received from the remote peer.
class TrackRemote {
 public:
  virtual ~TrackRemote() = default;
  virtual MediaKind Kind() const = 0;
  virtual uint32_t SSRC() const = 0;
};

// A track this side sends. Its identity is fixed when it is made.
class TrackLocal {
 public:
  virtual ~TrackLocal() = default;
  virtual const std::string& ID() const = 0;
  virtual const std::string& StreamID() const = 0;
  virtual MediaKind Kind() const = 0;
};

// One media frame. The data is only borrowed for the call.
struct Sample {
  std::span<const uint8_t> data;
  std::chrono::nanoseconds duration{0};
  uint16_t droppedBefore = 0;  // packets lost before this frame; viewers see them as a gap
  uint32_t rtpTimestamp = 0;   // the source's; outgoing timestamps follow the durations
};

// Sends whole media samples (frames) that the stack packetizes itself.
class LocalSampleTrack : public TrackLocal {
 public:
  // Succeeds with no receiver bound; fails when the frame cannot be sent to some receiver.
  virtual base::Status WriteSample(const Sample& sample) = 0;
};

// Sends RTP packets as they are given, rewriting only what each receiver needs.
class LocalRTPTrack : public TrackLocal {
 public:
  // The packet is neither changed nor kept after the call.
  virtual base::Status WriteRTP(const rtp::PacketView& packet) = 0;
};

}  // namespace webrtc
