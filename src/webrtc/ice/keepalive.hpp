#pragma once
// The keepalive an agent sends on a quiet connection: a STUN Binding indication with
// FINGERPRINT (RFC 5389), which ICE peers consume without answering.
#include <array>
#include <cstdint>
#include <span>

namespace webrtc::ice {

inline constexpr size_t kBindingIndicationSize = 28;

uint32_t Crc32(std::span<const uint8_t> data);

std::array<uint8_t, kBindingIndicationSize> BindingIndication(
    std::span<const uint8_t, 12> transactionId);

}  // namespace webrtc::ice
