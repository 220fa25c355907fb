#pragma once
// Transport-wide congestion control feedback: transport-layer feedback (PT 205) FMT 15,
// draft-holmer-rmcat-transport-wide-cc-extensions-01 section 3.1.
//
// |V=2|P|  FMT=15 |    PT=205     |           length              |
// |                     SSRC of packet sender                     |
// |                      SSRC of media source                     |
// |      base sequence number     |      packet status count      |
// |                 reference time                | fb pkt. count |
// |          packet chunk         |         packet chunk          |
// .                                                               .
// |         recv delta            |  recv delta   | zero padding  |
//
// Reference time: signed 24 bits, 64 ms units. Chunks:
//   run length     |0|S S|      run length (13 bits)       |
//   status vector  |1|0| 14 one-bit symbols (0 lost, 1 small delta) |
//                  |1|1| 7 two-bit symbols                          |
// Symbols: 0 not received, 1 received with a 1-byte delta (0..63.75 ms), 2 received with a
// signed 2-byte delta. Deltas count 250 us ticks from the previous packet (the first from
// the reference time).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "webrtc/rtp/rtcp_header.hpp"

namespace webrtc::rtcp {

class TransportFeedback {
 public:
  static constexpr uint8_t kFmt = 15;
  static constexpr int64_t kDeltaTickUs = 250;
  static constexpr int64_t kReferenceTickUs = 64000;

  struct PacketResult {
    uint16_t seq = 0;
    bool received = false;
    int32_t delta_ticks = 0;  // meaningful when received
    bool operator==(const PacketResult&) const = default;
  };

  TransportFeedback() = default;
  TransportFeedback(uint32_t sender_ssrc, uint32_t media_ssrc) : sender_ssrc_(sender_ssrc), media_ssrc_(media_ssrc) {}

  // Starts a feedback message; the reference time is rounded down to 64 ms.
  void SetBase(uint16_t base_seq, int64_t reference_time_us, uint8_t feedback_count);
  // Adds a packet that arrived at `arrival_us`; packets in between are reported lost.
  // False when it does not fit this message (older than the last one, too far ahead, or a
  // delta beyond 16 bits): send this one and start another.
  bool AddReceivedPacket(uint16_t seq, int64_t arrival_us);

  static std::optional<TransportFeedback> Parse(const CommonHeader& h);
  size_t Size() const;
  size_t Serialize(std::span<uint8_t> out) const;

  uint32_t SenderSsrc() const { return sender_ssrc_; }
  uint32_t MediaSsrc() const { return media_ssrc_; }
  uint16_t BaseSequence() const { return base_seq_; }
  int32_t ReferenceTime() const { return reference_time_; }  // in 64 ms units
  int64_t ReferenceTimeUs() const { return int64_t(reference_time_) * kReferenceTickUs; }
  uint8_t FeedbackCount() const { return feedback_count_; }
  // Every packet from the base sequence on, lost ones included.
  const std::vector<PacketResult>& Packets() const { return packets_; }

 private:
  static uint8_t Symbol(const PacketResult& r);
  size_t ChunkCount() const;
  size_t DeltaBytes() const;
  template <class Sink>
  void EncodeChunks(Sink&& sink) const;

  uint32_t sender_ssrc_ = 0;
  uint32_t media_ssrc_ = 0;
  uint16_t base_seq_ = 0;
  int32_t reference_time_ = 0;
  uint8_t feedback_count_ = 0;
  int64_t last_time_us_ = 0;  // reference plus the deltas so far, in whole ticks
  std::vector<PacketResult> packets_;
};

}  // namespace webrtc::rtcp
