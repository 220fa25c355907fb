#pragma once
// The receivers bound to one local track, and the hand-over of written packets to them.
// A write posts one batch per worker that has receivers (or runs it at once on the writer's
// own worker); each receiver's connection then rewrites, protects and sends its own copy.
// The receiver list is copy-on-write: writers read a snapshot without a lock shared by all
// workers, binding and unbinding replace it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "webrtc/ice/worker.hpp"

namespace webrtc {

// Serialized packets of one write, shared read-only by every worker that sends them.
struct PacketBatch {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint32_t, uint32_t>> packets;  // offset, size

  void Add(std::span<const uint8_t> packet);
  std::span<const uint8_t> Packet(size_t i) const {
    return std::span(bytes).subspan(packets[i].first, packets[i].second);
  }
};

// Implemented by a connection; called on its own worker only.
class RTPSink {
 public:
  virtual ~RTPSink() = default;
  // Sends a plain RTP packet with the receiver's SSRC and payload type in place of the
  // packet's; false when it could not be sent.
  virtual bool SendRTP(std::span<const uint8_t> packet, uint32_t ssrc, uint8_t payloadType) = 0;
  // Sends every packet of one write, in order; returns how many could not be sent. A sink
  // that can hand them to the kernel together overrides it.
  virtual size_t SendRTPBatch(const PacketBatch& batch, uint32_t ssrc, uint8_t payloadType);
};

struct Binding {
  std::shared_ptr<RTPSink> sink;
  ice::Worker* worker = nullptr;
  uint32_t ssrc = 0;
  uint8_t payloadType = 0;
};

class Fanout {
 public:
  Fanout();
  void Bind(Binding binding);
  void Unbind(const RTPSink* sink);
  size_t Size() const;
  bool Empty() const { return Size() == 0; }

  // Fails when a receiver on the writer's worker could not be sent to, or when a worker no
  // longer takes work. Receivers on other workers send later; their failures are counted by
  // their connections.
  base::Status Send(std::shared_ptr<const PacketBatch> batch);

 private:
  using List = std::vector<Binding>;
  static size_t Deliver(const List& list, const ice::Worker* worker, const PacketBatch& batch);

  std::mutex mutex_;  // serializes Bind/Unbind; writers only load the snapshot
  std::atomic<std::shared_ptr<const List>> list_;
};

}  // namespace webrtc
