#pragma once
// Turns the RTP payloads of one frame back into the codec's own byte stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace webrtc::codec {

// One instance per incoming track; the frame reassembler calls it for the packets of one
// frame at a time, in sequence order, between BeginFrame() and EndFrame().
class Depacketizer {
 public:
  virtual ~Depacketizer() = default;

  // Forgets any state that a previous frame left behind (an unfinished fragment).
  virtual void BeginFrame() {}
  // Appends the codec bytes carried by `payload` to `out`; returns how many were appended.
  // On error `out` may hold part of the packet: the frame is unusable either way.
  virtual base::Result<size_t> Unmarshal(std::span<const uint8_t> payload, std::vector<uint8_t>& out) = 0;
  // Fails when the frame ended in the middle of something (a fragmented unit without its end).
  virtual base::Status EndFrame() { return {}; }

  // True when a frame may begin with this packet.
  virtual bool IsPartitionHead(std::span<const uint8_t> payload) const = 0;
  // True when this packet ends its frame.
  virtual bool IsPartitionTail(bool marker, std::span<const uint8_t> payload) const {
    (void)payload;
    return marker;
  }
};

}  // namespace webrtc::codec
