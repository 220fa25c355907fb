#pragma once
// Sender Report (PT 200) and Receiver Report (PT 201), RFC 3550 6.4.
//
// SR:
// |V=2|P|    RC   |   PT=SR=200   |             length            |
// |                         SSRC of sender                        |
// |              NTP timestamp, most significant word             |
// |             NTP timestamp, least significant word             |
// |                         RTP timestamp                         |
// |                     sender's packet count                     |
// |                      sender's octet count                     |
// |                 report blocks (RC x 24 bytes) ...             |
//
// RR:
// |V=2|P|    RC   |   PT=RR=201   |             length            |
// |                     SSRC of packet sender                     |
// |                 report blocks (RC x 24 bytes) ...             |
//
// Report block:
// |                 SSRC_n (SSRC of source n)                     |
// | fraction lost |       cumulative number of packets lost       |
// |           extended highest sequence number received           |
// |                      interarrival jitter                      |
// |                         last SR (LSR)                         |
// |                   delay since last SR (DLSR)                  |
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "webrtc/rtp/rtcp_header.hpp"

namespace webrtc::rtcp {

struct ReportBlock {
  static constexpr size_t kSize = 24;
  uint32_t ssrc = 0;
  uint8_t fraction_lost = 0;
  int32_t cumulative_lost = 0;  // 24-bit signed on the wire
  uint32_t extended_highest_seq = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;
  uint32_t delay_since_last_sr = 0;  // 1/65536 s

  static ReportBlock Parse(const uint8_t* p);  // caller checked kSize bytes
  void Write(uint8_t* p) const;
  bool operator==(const ReportBlock&) const = default;
};

class SenderReport {
 public:
  static std::optional<SenderReport> Parse(const CommonHeader& h);
  size_t Size() const;
  size_t Serialize(std::span<uint8_t> out) const;  // 0 when `out` is too small

  uint32_t sender_ssrc = 0;
  uint64_t ntp_timestamp = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;
  std::vector<ReportBlock> report_blocks;  // at most 31
};

class ReceiverReport {
 public:
  static std::optional<ReceiverReport> Parse(const CommonHeader& h);
  size_t Size() const;
  size_t Serialize(std::span<uint8_t> out) const;

  uint32_t sender_ssrc = 0;
  std::vector<ReportBlock> report_blocks;  // at most 31
};

}  // namespace webrtc::rtcp
