#pragma once
// A peer connection as the service sees it. The stack implements it; tests fake it.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "webrtc/track.hpp"

namespace webrtc {

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // Tears the connection down at once. Closing a closed connection does nothing. State-change
  // callbacks caused by the close run later, never inside this call, so a caller may hold its
  // own locks while closing.
  virtual base::Status Close() = 0;

  // The remote track of each receiver, in the connection's order; null for a receiver whose
  // track has not arrived yet.
  virtual std::vector<std::shared_ptr<TrackRemote>> ReceiverTracks() const = 0;

  // Sends one compound RTCP packet (plain, unprotected) through the connection's RTCP chain.
  virtual base::Status WriteRTCP(std::span<const uint8_t> packet) = 0;
};

}  // namespace webrtc
