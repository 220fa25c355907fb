#pragma once
// A track received from the peer. Its packets are pushed, in arrival order, to the handler
// the application sets; the handler runs on the connection's worker and must not block.
// Packets that arrive before a handler is set wait in a small queue.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/ice/worker.hpp"
#include "webrtc/rtp/packet.hpp"
#include "webrtc/sdp/codec.hpp"
#include "webrtc/track.hpp"

namespace webrtc {

// Kind of the error that ends a track's packets when its connection goes away.
inline constexpr std::string_view kEndOfStream = "end_of_stream";

struct RemoteTrackDrops {
  uint64_t queueFull = 0;  // arrived before a handler was set, with the queue full
};

class RemoteTrack final : public TrackRemote, public std::enable_shared_from_this<RemoteTrack> {
 public:
  using PacketHandler = std::function<void(const rtp::PacketView&)>;
  using EndHandler = std::function<void(const base::Error&)>;
  static constexpr size_t kMaxQueued = 256;

  RemoteTrack(ice::Worker& worker, MediaKind kind, RTPCodecParameters codec, uint32_t ssrc,
              std::string mid, std::string id, std::string streamID);

  MediaKind Kind() const override { return kind_; }
  uint32_t SSRC() const override { return ssrc_; }
  const RTPCodecCapability& Codec() const { return codec_.capability; }
  PayloadType NegotiatedPayloadType() const { return codec_.payloadType; }
  const std::string& Mid() const { return mid_; }
  const std::string& ID() const { return id_; }
  const std::string& StreamID() const { return streamID_; }

  // From any thread. Queued packets are handed over first; a track that has already ended
  // reports its end at once. Both handlers are dropped after the end.
  void SetPacketHandler(PacketHandler onPacket, EndHandler onEnd);

  // Worker side, called by the connection.
  void Deliver(const rtp::PacketView& packet);
  void End(const base::Error& error);
  const RemoteTrackDrops& Drops() const { return drops_; }

 private:
  void Install(PacketHandler onPacket, EndHandler onEnd);

  ice::Worker& worker_;
  const MediaKind kind_;
  const RTPCodecParameters codec_;
  const uint32_t ssrc_;
  const std::string mid_, id_, streamID_;
  // Worker-only state.
  PacketHandler onPacket_;
  EndHandler onEnd_;
  std::deque<std::vector<uint8_t>> queued_;
  std::optional<base::Error> ended_;
  RemoteTrackDrops drops_;
};

}  // namespace webrtc
