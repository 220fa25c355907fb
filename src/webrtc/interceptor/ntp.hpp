#pragma once
// NTP timestamps (RFC 5905: seconds since 1900 in the high word, fraction in the low word)
// from the monotonic clock plus a fixed wall-clock offset.
#include <chrono>
#include <cstdint>

#include "webrtc/interceptor/interceptor.hpp"

namespace webrtc::interceptor {

inline constexpr uint64_t kNtpUnixEpochDelta = 2208988800ULL;  // 1900 -> 1970, seconds

inline uint64_t ToNtp(Time t, std::chrono::system_clock::duration wallOffset) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      t.time_since_epoch() + std::chrono::duration_cast<Duration>(wallOffset))
                      .count();
  const uint64_t u = us < 0 ? 0 : uint64_t(us);
  const uint64_t secs = u / 1000000 + kNtpUnixEpochDelta;
  const uint64_t frac = ((u % 1000000) << 32) / 1000000;
  return (secs << 32) | frac;
}

// The middle 32 bits (16.16 fixed point), as LSR and DLSR use them.
inline uint32_t CompactNtp(uint64_t ntp) { return uint32_t(ntp >> 16); }

// A duration in 1/65536 s, saturating.
inline uint32_t ToCompactNtpDuration(Duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us <= 0) return 0;
  const uint64_t v = (uint64_t(us) << 16) / 1000000;
  return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

inline Duration FromCompactNtpDuration(uint32_t v) {
  return std::chrono::duration_cast<Duration>(std::chrono::microseconds((uint64_t(v) * 1000000) >> 16));
}

}  // namespace webrtc::interceptor
