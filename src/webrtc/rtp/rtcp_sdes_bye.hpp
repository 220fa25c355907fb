#pragma once
// Source description (PT 202) and Goodbye (PT 203), RFC 3550 6.5 and 6.6.
//
// SDES:
// |V=2|P|    SC   |  PT=SDES=202  |             length            |
// |                          SSRC/CSRC_1                          |
// |    type (1=CNAME) |   length  |  text ...  | ... | 0 (end) | pad to 32 bits |
// |                          SSRC/CSRC_2 ...                      |
//
// BYE:
// |V=2|P|    SC   |   PT=BYE=203  |             length            |
// |                           SSRC/CSRC  (SC times)               |
// |     length    |               reason for leaving ...  (opt.)  |
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webrtc/rtp/rtcp_header.hpp"

namespace webrtc::rtcp {

class Sdes {
 public:
  static constexpr uint8_t kCname = 1;
  struct Chunk {
    uint32_t ssrc = 0;
    std::string cname;  // other items are skipped
    bool operator==(const Chunk&) const = default;
  };

  static std::optional<Sdes> Parse(const CommonHeader& h);
  size_t Size() const;
  size_t Serialize(std::span<uint8_t> out) const;

  std::vector<Chunk> chunks;  // at most 31; CNAMEs at most 255 bytes
};

class Bye {
 public:
  static std::optional<Bye> Parse(const CommonHeader& h);
  size_t Size() const;
  size_t Serialize(std::span<uint8_t> out) const;

  std::vector<uint32_t> ssrcs;  // at most 31
  std::string reason;           // at most 255 bytes
};

}  // namespace webrtc::rtcp
