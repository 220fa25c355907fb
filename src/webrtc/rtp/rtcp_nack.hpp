#pragma once
// Generic NACK: transport-layer feedback (PT 205) FMT 1, RFC 4585 6.2.1.
//
// |V=2|P|  FMT=1  |   PT=205      |          length               |
// |                  SSRC of packet sender                        |
// |                  SSRC of media source                         |
// |            PID                |             BLP               |  (repeated)
//
// PID is a lost sequence number; bit i of BLP (LSB first) marks PID + i + 1 as lost too.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "webrtc/rtp/rtcp_header.hpp"

namespace webrtc::rtcp {

class Nack {
 public:
  static constexpr uint8_t kFmt = 1;
  struct Item {
    uint16_t pid = 0;
    uint16_t blp = 0;
    bool operator==(const Item&) const = default;
  };

  // Packs sequence numbers given in sending order (duplicates allowed) into PID/BLP items.
  static Nack FromSequenceNumbers(uint32_t sender_ssrc, uint32_t media_ssrc,
                                  std::span<const uint16_t> seqs);
  static std::optional<Nack> Parse(const CommonHeader& h);
  size_t Size() const { return kFeedbackHeaderSize + 4 * items.size(); }
  size_t Serialize(std::span<uint8_t> out) const;
  // Every sequence number the items name, in item order.
  std::vector<uint16_t> LostSequenceNumbers() const;

  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::vector<Item> items;
};

}  // namespace webrtc::rtcp
