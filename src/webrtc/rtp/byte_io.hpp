/*
 * Encodes and decodes 16-, 24-, 32- and 64-bit unsigned values, most significant byte first; the
 * 64-bit forms are built from two 32-bit halves, high half first.
 */
#pragma once
// Network-order reads and writes on raw buffers. Callers check bounds first; these only
// move bytes.
#include <cstddef>
#include <cstdint>

namespace webrtc::rtp {

// Bytes 0x12 0x34 read as 0x1234.
inline uint16_t ReadU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t ReadU24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t ReadU64(const uint8_t* p) { return (uint64_t(ReadU32(p)) << 32) | ReadU32(p + 4); }

inline void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
// Only the low 24 bits of v are written; anything above is dropped.
inline void WriteU24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void WriteU64(uint8_t* p, uint64_t v) {
  WriteU32(p, uint32_t(v >> 32));
  WriteU32(p + 4, uint32_t(v));
}

}  // namespace webrtc::rtp
