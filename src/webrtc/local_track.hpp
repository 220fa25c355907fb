#pragma once
// The stack's local tracks. A peer connection that sends a track binds itself to the
// track's receiver list once its SRTP keys exist, and unbinds when it closes.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/fanout.hpp"
#include "webrtc/sample_numbering.hpp"
#include "webrtc/sdp/codec.hpp"
#include "webrtc/track.hpp"

namespace webrtc {

// Largest RTP packet a sample track sends (header included).
inline constexpr size_t kMaxSamplePacketSize = 1200;

// What a peer connection needs of a local track to send it.
class BindableTrack {
 public:
  virtual ~BindableTrack() = default;
  virtual const RTPCodecCapability& Codec() const = 0;
  virtual Fanout& Receivers() = 0;
};

// Splits one frame into the RTP payloads of a codec's payload format, in sending order.
class SamplePayloader {
 public:
  virtual ~SamplePayloader() = default;
  virtual base::Status Packetize(std::span<const uint8_t> frame, size_t maxPayload,
                                 std::vector<std::vector<uint8_t>>& payloads) = 0;
};
// The payloader for a codec, or null when the codec has none.
using PayloaderFactory = std::function<std::unique_ptr<SamplePayloader>(const RTPCodecCapability&)>;

std::shared_ptr<LocalRTPTrack> NewLocalRTPTrack(RTPCodecCapability codec, std::string id,
                                                std::string streamID);

// Fails when the factory has no payloader for the codec.
base::Result<std::shared_ptr<LocalSampleTrack>> NewLocalSampleTrack(RTPCodecCapability codec,
                                                                    std::string id,
                                                                    std::string streamID,
                                                                    const PayloaderFactory& payloaders);

}  // namespace webrtc
