#include "webrtc/ice/keepalive.hpp"

#include <algorithm>

namespace webrtc::ice {

uint32_t Crc32(std::span<const uint8_t> data) {
  // Bitwise: a keepalive every second or two does not need a table.
  uint32_t crc = 0xffffffffu;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::array<uint8_t, kBindingIndicationSize> BindingIndication(
    std::span<const uint8_t, 12> transactionId) {
  std::array<uint8_t, kBindingIndicationSize> m{};
  m[0] = 0x00;  // Binding indication 0x0011
  m[1] = 0x11;
  m[2] = 0x00;  // length: the FINGERPRINT attribute
  m[3] = 0x08;
  m[4] = 0x21;  // magic cookie
  m[5] = 0x12;
  m[6] = 0xa4;
  m[7] = 0x42;
  std::copy(transactionId.begin(), transactionId.end(), m.begin() + 8);
  m[20] = 0x80;  // FINGERPRINT 0x8028, 4 bytes
  m[21] = 0x28;
  m[22] = 0x00;
  m[23] = 0x04;
  const uint32_t fp = Crc32(std::span(m.data(), 20)) ^ 0x5354554eu;
  m[24] = static_cast<uint8_t>(fp >> 24);
  m[25] = static_cast<uint8_t>(fp >> 16);
  m[26] = static_cast<uint8_t>(fp >> 8);
  m[27] = static_cast<uint8_t>(fp);
  return m;
}

}  // namespace webrtc::ice
