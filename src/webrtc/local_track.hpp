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
#include "webrtc/codec/payloader.hpp"
#include "webrtc/fanout.hpp"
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

// The codec a track made by this stack sends; null for a track of another making.
const RTPCodecCapability* SendCodec(const TrackLocal& track);

std::shared_ptr<LocalRTPTrack> NewLocalRTPTrack(RTPCodecCapability codec, std::string id,
                                                std::string streamID);

// Packetizes with the codec's payload format; fails for a codec without one.
base::Result<std::shared_ptr<LocalSampleTrack>> NewLocalSampleTrack(RTPCodecCapability codec, std::string id,
                                                                    std::string streamID);
// The same with a payloader of the caller's.
std::shared_ptr<LocalSampleTrack> NewLocalSampleTrack(RTPCodecCapability codec, std::string id,
                                                      std::string streamID,
                                                      std::unique_ptr<codec::Payloader> payloader);

}  // namespace webrtc
