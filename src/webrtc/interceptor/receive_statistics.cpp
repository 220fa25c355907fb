#include "webrtc/interceptor/receive_statistics.hpp"

#include <chrono>

namespace webrtc::interceptor {

void ReceiveStatistics::OnPacket(uint16_t seq, uint32_t rtpTimestamp, Time arrival) {
  const int64_t ext = unwrap_.Update(seq);
  if (received_ == 0) base_ = ext;
  if (ext < base_) base_ = ext;  // a reordered packet from before the first one
  ++received_;

  if (clock_rate_ == 0) return;
  // Arrival in RTP units; only differences matter, so the clock's epoch does not.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count();
  const int64_t arrival_units = int64_t((__int128(us) * clock_rate_) / 1000000);
  // The RTP timestamp wraps at 32 bits; so does the transit difference.
  const int64_t transit = int64_t(int32_t(uint32_t(arrival_units) - rtpTimestamp));
  if (last_transit_) {
    int64_t d = int64_t(int32_t(uint32_t(transit - *last_transit_)));
    if (d < 0) d = -d;
    // J += (|D| - J) / 16, kept scaled by 16 (RFC 3550 A.8).
    const int64_t j = int64_t(jitter_q4_) + d - int64_t((jitter_q4_ + 8) >> 4);
    jitter_q4_ = j < 0 ? 0 : uint64_t(j);
  }
  last_transit_ = transit;
}

int64_t ReceiveStatistics::Expected() const {
  if (received_ == 0) return 0;
  return *unwrap_.Highest() - base_ + 1;
}

uint32_t ReceiveStatistics::ExtendedHighest() const {
  if (received_ == 0) return 0;
  // The unwrapper counts from the first sequence number, so cycles are its high bits.
  return uint32_t(uint64_t(*unwrap_.Highest()));
}

uint8_t ReceiveStatistics::TakeFractionLost() {
  const int64_t expected = Expected();
  const int64_t expected_interval = expected - expected_prior_;
  const int64_t received_interval = int64_t(received_ - received_prior_);
  expected_prior_ = expected;
  received_prior_ = received_;
  const int64_t lost_interval = expected_interval - received_interval;
  if (expected_interval <= 0 || lost_interval <= 0) return 0;
  const int64_t f = (lost_interval << 8) / expected_interval;
  return uint8_t(f > 255 ? 255 : f);
}

}  // namespace webrtc::interceptor
