/*
 * PacketBatch stores every packet in one byte buffer with offset and length pairs. Fanout keeps
 * its bindings in an immutable list replaced copy-on-write under a mutex, so Send reads a snapshot
 * without locking. Send groups bindings by worker, delivers inline on the current worker and posts
 * the snapshot and batch to the others.
 */
#include "webrtc/fanout.hpp"

#include <algorithm>
#include <array>

namespace webrtc {

void PacketBatch::Add(std::span<const uint8_t> packet) {
  // The offset is the buffer size before the insert: packets of 100 and 60 bytes become (0,100)
  // and (100,60).
  packets.emplace_back(static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(packet.size()));
  bytes.insert(bytes.end(), packet.begin(), packet.end());
}

size_t RTPSink::SendRTPBatch(const PacketBatch& batch, uint32_t ssrc, uint8_t payloadType) {
  size_t failed = 0;
  for (size_t i = 0; i < batch.packets.size(); ++i) {
    if (!SendRTP(batch.Packet(i), ssrc, payloadType)) ++failed;
  }
  return failed;
}

Fanout::Fanout() : list_(std::make_shared<const List>()) {}

void Fanout::Bind(Binding binding) {
  std::lock_guard lock(mutex_);
  // Senders still holding the old snapshot keep it unchanged.
  auto next = std::make_shared<List>(*list_.load());
  next->push_back(std::move(binding));
  list_.store(std::move(next));
}

void Fanout::Unbind(const RTPSink* sink) {
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<List>(*list_.load());
  // Removes every binding of that sink, whatever its worker.
  std::erase_if(*next, [sink](const Binding& b) { return b.sink.get() == sink; });
  list_.store(std::move(next));
}

size_t Fanout::Size() const { return list_.load()->size(); }

// Only bindings pinned to the given worker are sent, so each worker sends its own share.
size_t Fanout::Deliver(const List& list, const ice::Worker* worker, const PacketBatch& batch) {
  size_t failed = 0;
  for (const Binding& b : list) {
    if (b.worker == worker) failed += b.sink->SendRTPBatch(batch, b.ssrc, b.payloadType);
  }
  return failed;
}

base::Status Fanout::Send(std::shared_ptr<const PacketBatch> batch) {
  std::shared_ptr<const List> list = list_.load();
  if (list->empty() || batch->packets.empty()) return {};
  // Distinct workers of this snapshot; a fixed array keeps the write free of allocations
  // beyond the one posted task per worker.
  std::array<ice::Worker*, 64> workers{};
  size_t count = 0;
  for (const Binding& b : *list) {
    // A linear search keeps one entry per distinct worker; a 65th worker fails the whole send.
    if (std::find(workers.begin(), workers.begin() + count, b.worker) != workers.begin() + count) continue;
    if (count == workers.size()) return base::Fail("too many media workers for one track");
    workers[count++] = b.worker;
  }
  size_t failed = 0;
  bool lost = false;
  for (size_t i = 0; i < count; ++i) {
    ice::Worker* w = workers[i];
    // Only inline deliveries add to the failure count; posted ones run later on their worker.
    if (w->IsCurrent()) {
      failed += Deliver(*list, w, *batch);
    } else if (!w->Post([list, batch, w] { Deliver(*list, w, *batch); })) {
      lost = true;
    }
  }
  // A refused post outranks send failures in the returned error.
  if (lost) return base::Fail("media worker stopped");
  if (failed > 0) return base::Fail("failed to send " + std::to_string(failed) + " packets");
  return {};
}

}  // namespace webrtc
