#pragma once
// VP8 RTP payload format (RFC 7741). The payload descriptor:
//
//       0 1 2 3 4 5 6 7
//      +-+-+-+-+-+-+-+-+
//      |X|R|N|S|R| PID | (REQUIRED)
//      +-+-+-+-+-+-+-+-+
// X:   |I|L|T|K| RSV   | (OPTIONAL)
//      +-+-+-+-+-+-+-+-+
// I:   |M| PictureID   | (OPTIONAL; M=1: a second byte, 15-bit picture id)
//      +-+-+-+-+-+-+-+-+
// L:   |   TL0PICIDX   | (OPTIONAL)
//      +-+-+-+-+-+-+-+-+
// T/K: |TID|Y| KEYIDX  | (OPTIONAL; present when T or K is set)
//      +-+-+-+-+-+-+-+-+
//
// followed by the VP8 bitstream. A frame starts with S=1 and PID=0.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "webrtc/codec/depacketizer.hpp"
#include "webrtc/codec/payloader.hpp"

namespace webrtc::codec {

struct Vp8Descriptor {
  bool nonReference = false;  // N
  bool start = false;         // S
  uint8_t partitionId = 0;    // PID
  std::optional<uint16_t> pictureId;  // 7 or 15 bits
  bool longPictureId = false;
  std::optional<uint8_t> tl0PicIdx;
  std::optional<uint8_t> tid;     // with Y
  bool layerSync = false;         // Y
  std::optional<uint8_t> keyIdx;
  size_t size = 0;  // bytes of descriptor before the VP8 data
};

// Nothing when the descriptor is cut short.
std::optional<Vp8Descriptor> ParseVp8Descriptor(std::span<const uint8_t> payload);

class Vp8Depacketizer final : public Depacketizer {
 public:
  base::Result<size_t> Unmarshal(std::span<const uint8_t> payload, std::vector<uint8_t>& out) override;
  bool IsPartitionHead(std::span<const uint8_t> payload) const override;
};

// Sends the smallest descriptor (one byte): S on the first packet, PID 0, no extensions.
class Vp8Payloader final : public Payloader {
 public:
  base::Status Packetize(std::span<const uint8_t> frame, size_t maxPayload, PayloadList& out) override;
};

}  // namespace webrtc::codec
