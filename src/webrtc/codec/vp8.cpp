/*
 * Reads the VP8 RTP payload descriptor on receive and writes a one-byte descriptor on send.
 * ParseVp8Descriptor records the descriptor's length in size, and Unmarshal copies everything
 * after it. IsPartitionHead looks only at the first byte's S bit and partition index.
 */
#include "webrtc/codec/vp8.hpp"

#include <algorithm>

namespace webrtc::codec {

std::optional<Vp8Descriptor> ParseVp8Descriptor(std::span<const uint8_t> p) {
  if (p.empty()) return std::nullopt;
  Vp8Descriptor d;
  const uint8_t b0 = p[0];
  d.nonReference = (b0 & 0x20) != 0;
  d.start = (b0 & 0x10) != 0;
  d.partitionId = b0 & 0x0f;
  size_t i = 1;
  // Without the X bit, the descriptor is only the first byte.
  if ((b0 & 0x80) == 0) {
    d.size = i;
    return d;
  }
  if (i >= p.size()) return std::nullopt;
  const uint8_t x = p[i++];
  if (x & 0x80) {  // I
    if (i >= p.size()) return std::nullopt;
    // The M bit selects a 15-bit picture ID over two bytes instead of 7 bits in one.
    if (p[i] & 0x80) {
      if (i + 1 >= p.size()) return std::nullopt;
      d.pictureId = uint16_t(((p[i] & 0x7f) << 8) | p[i + 1]);
      d.longPictureId = true;
      i += 2;
    } else {
      d.pictureId = p[i] & 0x7f;
      i += 1;
    }
  }
  if (x & 0x40) {  // L
    if (i >= p.size()) return std::nullopt;
    d.tl0PicIdx = p[i++];
  }
  // The T and K fields share one byte, which is consumed once if either flag is set.
  if (x & 0x30) {  // T or K share one byte
    if (i >= p.size()) return std::nullopt;
    const uint8_t tk = p[i++];
    if (x & 0x20) {
      d.tid = uint8_t(tk >> 6);
      d.layerSync = (tk & 0x20) != 0;
    }
    if (x & 0x10) d.keyIdx = tk & 0x1f;
  }
  d.size = i;
  return d;
}

base::Result<size_t> Vp8Depacketizer::Unmarshal(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  const auto d = ParseVp8Descriptor(payload);
  if (!d) return base::Fail("vp8: truncated payload descriptor");
  const auto data = payload.subspan(d->size);
  out.insert(out.end(), data.begin(), data.end());
  return data.size();
}

bool Vp8Depacketizer::IsPartitionHead(std::span<const uint8_t> payload) const {
  // A frame may start only at the S-flagged packet of partition 0.
  return !payload.empty() && (payload[0] & 0x10) != 0 && (payload[0] & 0x0f) == 0;
}

base::Status Vp8Payloader::Packetize(std::span<const uint8_t> frame, size_t maxPayload, PayloadList& out) {
  if (maxPayload < 2) return base::Fail("vp8: payload limit too small");
  const size_t chunk = maxPayload - 1;
  // Full packets first and the remainder last, so that a frame's packets are equal-sized.
  for (size_t off = 0; off < frame.size(); off += chunk) {
    out.Begin();
    // S is set on the first packet only, with partition 0 and no extension, so each chunk is the
    // limit minus 1. Example: 2500 bytes at limit 1200 give 1199, 1199 and 102. An empty frame
    // adds nothing.
    out.Append(uint8_t(off == 0 ? 0x10 : 0x00));
    out.Append(frame.subspan(off, std::min(chunk, frame.size() - off)));
    out.End();
  }
  return {};
}

}  // namespace webrtc::codec
