/*
 * Splits RTCP datagrams into single packets and reads or writes their common and feedback headers.
 * ParseHeader checks the version, length and padding of the packet at the front of a buffer.
 * CompoundReader calls it repeatedly, stepping past each whole packet. ParseFeedback then narrows
 * a parsed packet to its sender and media SSRCs and the FCI.
 */
#include "webrtc/rtp/rtcp_header.hpp"

#include "webrtc/rtp/byte_io.hpp"

namespace webrtc::rtcp {

using rtp::ReadU16;
using rtp::ReadU32;

std::optional<CommonHeader> ParseHeader(std::span<const uint8_t> data) {
  if (data.size() < kHeaderSize || (data[0] >> 6) != 2) return std::nullopt;
  // The length field counts 32-bit words minus one, so 0 means a bare 4-byte header and 7 means 32
  // bytes.
  const size_t size = (size_t(ReadU16(&data[2])) + 1) * 4;
  if (size > data.size()) return std::nullopt;
  CommonHeader h;
  h.count = data[0] & 0x1f;
  h.type = data[1];
  h.packet = data.first(size);
  size_t body = size - kHeaderSize;
  if (data[0] & 0x20) {
    const uint8_t pad = h.packet.back();
    // The last byte counts the padding including itself, so zero is invalid, and more than the
    // body would make the body size underflow.
    if (pad == 0 || pad > body) return std::nullopt;
    body -= pad;
  }
  h.body = h.packet.subspan(kHeaderSize, body);
  return h;
}

std::optional<CommonHeader> CompoundReader::Next() {
  // Once malformed_ is set, every later call yields nothing, so the caller cannot resume past a
  // bad packet.
  if (rest_.empty() || malformed_) return std::nullopt;
  auto h = ParseHeader(rest_);
  if (!h) {
    malformed_ = true;
    return std::nullopt;
  }
  // Advances by the whole packet, padding included, so the next header starts right after it.
  rest_ = rest_.subspan(h->packet.size());
  return h;
}

void WriteHeader(uint8_t* p, uint8_t count, uint8_t type, size_t size, bool padding) {
  p[0] = uint8_t(0x80 | (padding ? 0x20 : 0) | (count & 0x1f));
  p[1] = type;
  // Inverse of ParseHeader's length rule: 12 bytes are written as 2.
  rtp::WriteU16(p + 2, uint16_t(size / 4 - 1));
}

std::optional<FeedbackHeader> ParseFeedback(const CommonHeader& h, uint8_t type, uint8_t fmt) {
  // For feedback packets the count field carries FMT, so it is matched against `fmt`.
  if (h.type != type || h.count != fmt || h.body.size() < 8) return std::nullopt;
  return FeedbackHeader{ReadU32(&h.body[0]), ReadU32(&h.body[4]), h.body.subspan(8)};
}

}  // namespace webrtc::rtcp
