/*
 * Builds a 12-byte RTCP Picture Loss Indication that asks the sender of media_ssrc for a key
 * frame. Both SSRCs are written big-endian, most significant byte first.
 */
#pragma once
// Picture Loss Indication (RFC 4585 section 6.3.1): payload-specific feedback, FMT 1.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|  FMT=1  |    PT=206     |          length=2             |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  SSRC of packet sender                        |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  SSRC of media source                         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#include <array>
#include <cstdint>

namespace room {

inline constexpr size_t kPLISize = 12;

constexpr std::array<uint8_t, kPLISize> BuildPLI(uint32_t sender_ssrc, uint32_t media_ssrc) {
  // 0x80 | 1 sets version 2, no padding and FMT 1. The length 2 is the packet's three 32-bit words
  // minus one. Example: media_ssrc 0x11223344 ends the packet with the bytes 11 22 33 44.
  return {0x80 | 1, 206, 0, 2,
          static_cast<uint8_t>(sender_ssrc >> 24), static_cast<uint8_t>(sender_ssrc >> 16),
          static_cast<uint8_t>(sender_ssrc >> 8), static_cast<uint8_t>(sender_ssrc),
          static_cast<uint8_t>(media_ssrc >> 24), static_cast<uint8_t>(media_ssrc >> 16),
          static_cast<uint8_t>(media_ssrc >> 8), static_cast<uint8_t>(media_ssrc)};
}

}  // namespace room
