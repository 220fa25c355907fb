#pragma once
// Payload-specific feedback (PT 206): PLI (FMT 1, RFC 4585 6.3.1), FIR (FMT 4, RFC 5104
// 4.3.1) and REMB (FMT 15, draft-alvestrand-rmcat-remb).
//
// |V=2|P|   FMT   |   PT=206      |          length               |
// |                  SSRC of packet sender                        |
// |                  SSRC of media source                         |
// :            Feedback Control Information (FCI)                 :
//
// PLI: no FCI.
// FIR: media source SSRC is 0; FCI entries of
//      |                              SSRC                             |
//      | Seq nr.       |    Reserved                                   |
// REMB: media source SSRC is 0; FCI
//      |  Unique identifier 'R' 'E' 'M' 'B'                            |
//      |  Num SSRC     | BR Exp    |  BR Mantissa                      |
//      |   SSRC feedback (Num SSRC times)                              |
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "webrtc/rtp/rtcp_header.hpp"

namespace webrtc::rtcp {

class Pli {
 public:
  static constexpr uint8_t kFmt = 1;
  static std::optional<Pli> Parse(const CommonHeader& h);
  size_t Size() const { return kFeedbackHeaderSize; }
  size_t Serialize(std::span<uint8_t> out) const;

  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
};

class Fir {
 public:
  static constexpr uint8_t kFmt = 4;
  struct Entry {
    uint32_t ssrc = 0;
    uint8_t seq_nr = 0;
    bool operator==(const Entry&) const = default;
  };
  static std::optional<Fir> Parse(const CommonHeader& h);
  size_t Size() const { return kFeedbackHeaderSize + 8 * entries.size(); }
  size_t Serialize(std::span<uint8_t> out) const;

  uint32_t sender_ssrc = 0;
  std::vector<Entry> entries;
};

// Parsed only: this stack announces REMB but estimates bandwidth from transport-wide
// feedback, so it never sends one.
class Remb {
 public:
  static constexpr uint8_t kFmt = 15;
  static std::optional<Remb> Parse(const CommonHeader& h);

  uint32_t sender_ssrc = 0;
  uint64_t bitrate_bps = 0;
  std::vector<uint32_t> ssrcs;
};

}  // namespace webrtc::rtcp
