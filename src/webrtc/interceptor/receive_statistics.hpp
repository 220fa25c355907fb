#pragma once
// Receive-side statistics of one RTP stream as RFC 3550 defines them (appendix A.1, A.3,
// A.8): extended highest sequence number, cumulative and interval loss, interarrival
// jitter. Shared by the receiver-report stage and the statistics collector so the arithmetic
// lives in one place.
#include <cstdint>
#include <optional>

#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/rtp/seq_num.hpp"

namespace webrtc::interceptor {

class ReceiveStatistics {
 public:
  explicit ReceiveStatistics(uint32_t clockRate) : clock_rate_(clockRate) {}

  void OnPacket(uint16_t seq, uint32_t rtpTimestamp, Time arrival);

  bool HasPackets() const { return received_ > 0; }
  uint64_t Received() const { return received_; }
  int64_t Expected() const;
  // Expected minus received; negative with duplicates, as the RFC allows.
  int64_t CumulativeLost() const { return Expected() - int64_t(received_); }
  // Cycles in the high 16 bits, as the report block carries it.
  uint32_t ExtendedHighest() const;
  // In RTP timestamp units.
  uint32_t Jitter() const { return uint32_t(jitter_q4_ >> 4); }

  // Fraction lost since the previous call, in 1/256 (A.3); starts a new interval.
  uint8_t TakeFractionLost();

 private:
  uint32_t clock_rate_;
  rtp::SeqUnwrapper unwrap_;
  int64_t base_ = 0;  // extended sequence number of the first packet
  uint64_t received_ = 0;
  int64_t expected_prior_ = 0;
  uint64_t received_prior_ = 0;
  std::optional<int64_t> last_transit_;
  uint64_t jitter_q4_ = 0;  // jitter times 16, the RFC's fixed-point form
};

}  // namespace webrtc::interceptor
