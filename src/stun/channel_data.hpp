#pragma once
// TURN ChannelData framing (RFC 8656 section 12.4):
//  0                   1                   2                   3
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |         Channel Number        |            Length             |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// /                       Application Data                        /
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "stun/constants.hpp"

namespace stun {

struct ChannelData {
  uint16_t channel = 0;
  std::span<const uint8_t> data;
};

// The first byte of a ChannelData message is 0x40..0x7F (channels 0x4000-0x7FFF at most).
inline bool LooksLikeChannelData(std::span<const uint8_t> d) {
  return !d.empty() && (d[0] & 0xC0) == 0x40;
}

// Nothing for a frame shorter than its header, a channel outside the range, or a length that
// runs past the datagram. Trailing padding is allowed.
inline std::optional<ChannelData> ParseChannelData(std::span<const uint8_t> d,
                                                   uint16_t max_channel = kMaxChannel) {
  if (d.size() < kChannelDataHeaderSize) return std::nullopt;
  const uint16_t ch = static_cast<uint16_t>((d[0] << 8) | d[1]);
  const size_t len = static_cast<size_t>((d[2] << 8) | d[3]);
  if (ch < kMinChannel || ch > max_channel) return std::nullopt;
  if (kChannelDataHeaderSize + len > d.size()) return std::nullopt;
  return ChannelData{ch, d.subspan(kChannelDataHeaderSize, len)};
}

inline std::array<uint8_t, kChannelDataHeaderSize> ChannelDataHeader(uint16_t channel,
                                                                     size_t len) {
  return {static_cast<uint8_t>(channel >> 8), static_cast<uint8_t>(channel),
          static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
}

}  // namespace stun
