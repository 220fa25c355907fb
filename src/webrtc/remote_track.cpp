/*
 * Delivers the packets of one received track on its worker. Deliver, End and Install touch the
 * handlers and queue only on the worker. SetPacketHandler runs Install at once when already on
 * that worker, and otherwise posts it. Until a handler is set, Deliver copies packets into
 * queued_, up to kMaxQueued, and counts overflow in drops_.queueFull. Install replays those copies
 * in order.
 */
#include "webrtc/remote_track.hpp"

namespace webrtc {

RemoteTrack::RemoteTrack(ice::Worker& worker, MediaKind kind, RTPCodecParameters codec, uint32_t ssrc,
                         std::string mid, std::string id, std::string streamID)
    : worker_(worker),
      kind_(kind),
      codec_(std::move(codec)),
      ssrc_(ssrc),
      mid_(std::move(mid)),
      id_(std::move(id)),
      streamID_(std::move(streamID)) {}

void RemoteTrack::SetPacketHandler(PacketHandler onPacket, EndHandler onEnd) {
  if (worker_.IsCurrent()) {
    Install(std::move(onPacket), std::move(onEnd));
    return;
  }
  // A stopped worker ran its last tasks already: nothing would ever be delivered.
  worker_.Post([self = shared_from_this(), p = std::move(onPacket), e = std::move(onEnd)]() mutable {
    self->Install(std::move(p), std::move(e));
  });
}

// An ended track only reports its end. Queued copies are parsed again, and a copy that fails to
// parse is skipped. With a null onPacket the queue is discarded.
void RemoteTrack::Install(PacketHandler onPacket, EndHandler onEnd) {
  if (ended_) {
    if (onEnd) onEnd(*ended_);
    return;
  }
  onPacket_ = std::move(onPacket);
  onEnd_ = std::move(onEnd);
  while (onPacket_ && !queued_.empty()) {
    const std::vector<uint8_t> bytes = std::move(queued_.front());
    queued_.pop_front();
    if (auto view = rtp::PacketView::Parse(bytes)) onPacket_(*view);
  }
  queued_.clear();
}

void RemoteTrack::Deliver(const rtp::PacketView& packet) {
  if (ended_) return;
  if (onPacket_) {
    onPacket_(packet);
    return;
  }
  if (queued_.size() >= kMaxQueued) {
    ++drops_.queueFull;
    return;
  }
  queued_.emplace_back(packet.Data().begin(), packet.Data().end());
}

// onEnd_ is moved out and both members are cleared before the call, so the end handler runs at
// most once.
void RemoteTrack::End(const base::Error& error) {
  if (ended_) return;
  ended_ = error;
  queued_.clear();
  auto onEnd = std::move(onEnd_);
  onPacket_ = nullptr;
  onEnd_ = nullptr;
  if (onEnd) onEnd(error);
}

}  // namespace webrtc
