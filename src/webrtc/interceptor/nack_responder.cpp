/*
 * Answers a peer's NACKs from a ring of recent outgoing packets for each local stream that
 * negotiated "nack". OnOutgoingRTP copies each packet into the slot chosen by the low bits of its
 * sequence number. OnIncomingRTCP expands each NACK item and its bitmask into sequence numbers and
 * passes each one to Resend. Resend checks that the slot still holds that number and applies the
 * resend limits.
 */
#include "webrtc/interceptor/nack_responder.hpp"

#include <algorithm>
#include <cstring>

namespace webrtc::interceptor {
namespace {
// Larger than any packet a 1500-byte MTU carries; a slot's buffer is sized once to this.
constexpr size_t kSlotCapacity = 1500;

size_t RoundUpPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}
}  // namespace

struct NackResponder::Stream {
  struct Slot {
    bool used = false;
    uint16_t seq = 0;
    uint8_t resends = 0;
    uint16_t size = 0;
    Time lastResend{};
    std::unique_ptr<uint8_t[]> bytes;  // kSlotCapacity, allocated on first use
  };
  uint32_t ssrc = 0;
  std::vector<Slot> slots;
};

NackResponder::NackResponder(const ChainContext& context, NackResponderSettings settings)
    : output_(context.output), settings_(settings) {
  // Zero becomes 1 before rounding, so every ring has at least one slot and size - 1 is a valid
  // mask. For example, 1000 becomes 1024 slots masked with 1023.
  settings_.size = RoundUpPowerOfTwo(std::max<size_t>(settings_.size, 1));
}

NackResponder::~NackResponder() = default;

NackResponder::Stream* NackResponder::Find(uint32_t ssrc) {
  for (auto& s : streams_) {
    if (s->ssrc == ssrc) return s.get();
  }
  return nullptr;
}

void NackResponder::BindLocalStream(const StreamInfo& info, Time) {
  if (!info.HasFeedback("nack") || Find(info.ssrc) != nullptr) return;
  auto s = std::make_unique<Stream>();
  s->ssrc = info.ssrc;
  s->slots.resize(settings_.size);
  streams_.push_back(std::move(s));
}

void NackResponder::UnbindLocalStream(uint32_t ssrc) {
  std::erase_if(streams_, [&](const auto& s) { return s->ssrc == ssrc; });
}

void NackResponder::OnOutgoingRTP(OutgoingRTP& packet, Time) {
  Stream* s = Find(packet.view.Ssrc());
  if (s == nullptr) return;
  // Oversized packets are counted but not kept, so a later NACK for one counts as notFound.
  if (packet.size > kSlotCapacity) {
    ++counters_.tooLarge;
    return;
  }
  const uint16_t seq = packet.view.SequenceNumber();
  // With 1024 slots, sequence 5000 lands in slot 5000 & 1023 = 904. It overwrites the packet sent
  // 1024 numbers earlier.
  auto& slot = s->slots[seq & (s->slots.size() - 1)];
  // Allocated once per slot, then reused for every packet that lands there.
  if (!slot.bytes) slot.bytes = std::make_unique<uint8_t[]>(kSlotCapacity);
  std::memcpy(slot.bytes.get(), packet.buffer.data(), packet.size);
  slot.used = true;
  slot.seq = seq;
  slot.size = uint16_t(packet.size);
  // The resend count and time are reset because the slot now holds a different packet.
  slot.resends = 0;
  slot.lastResend = Time{};
}

void NackResponder::OnIncomingRTCP(const CompoundRTCP& rtcp, Time now) {
  for (const rtcp::Nack& nack : rtcp.nacks) {
    ++counters_.nacksReceived;
    Stream* s = Find(nack.media_ssrc);
    if (s == nullptr) {
      ++counters_.unknownStream;
      continue;
    }
    for (const auto& item : nack.items) {
      Resend(*s, item.pid, now);
      // Bit i of the BLP names pid + i + 1. The uint16_t cast wraps, so pid 65535 with bit 0 set
      // asks for 0.
      for (int bit = 0; bit < 16; ++bit) {
        if (item.blp & (1u << bit)) Resend(*s, uint16_t(item.pid + bit + 1), now);
      }
    }
  }
}

void NackResponder::Resend(Stream& stream, uint16_t seq, Time now) {
  ++counters_.requested;
  auto& slot = stream.slots[seq & (stream.slots.size() - 1)];
  // Comparing the stored seq tells the requested packet apart from a newer one that reused the
  // slot.
  if (!slot.used || slot.seq != seq) {
    ++counters_.notFound;
    return;
  }
  // The first resend is never held back, since resends is 0. Later ones must wait
  // minResendInterval after the previous resend and stop at maxResendsPerPacket.
  if (slot.resends >= settings_.maxResendsPerPacket ||
      (slot.resends > 0 && now - slot.lastResend < settings_.minResendInterval)) {
    ++counters_.throttled;
    return;
  }
  ++slot.resends;
  slot.lastResend = now;
  ++counters_.resent;
  // The span points into the slot's storage and is used only for the duration of this call.
  if (output_ != nullptr) output_->ResendRTP(std::span<const uint8_t>(slot.bytes.get(), slot.size));
}

}  // namespace webrtc::interceptor
