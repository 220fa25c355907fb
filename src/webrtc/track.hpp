#pragma once
// Tracks as the service sees them. The stack implements these; the service holds them by
// shared reference and never sees packets' transport.
#include <cstdint>
#include <string>
#include <string_view>

namespace webrtc {

enum class MediaKind { Audio, Video };

// "audio" or "video".
constexpr std::string_view ToString(MediaKind kind) {
  return kind == MediaKind::Video ? "video" : "audio";
}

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

// Sends whole media samples (frames) that the stack packetizes itself.
class LocalSampleTrack : public TrackLocal {};

// Sends RTP packets as they are given, rewriting only what each receiver needs.
class LocalRTPTrack : public TrackLocal {};

}  // namespace webrtc
