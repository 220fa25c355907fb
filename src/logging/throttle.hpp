#pragma once
// One rate limit shared by every line below ERROR of a logger.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace logging {

class levelThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit levelThrottle(std::chrono::nanoseconds interval) : interval_(interval) {}

  // Whether a line logged at `now` may be written; a written line opens a new window.
  bool shouldEmit(Clock::time_point now);

 private:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

  std::chrono::nanoseconds interval_;
  // Ticks of the last written line; a suppressed line only reads it, so the common case
  // takes no lock and writes no shared cache line.
  std::atomic<int64_t> lastEmitted_{kNever};
};

inline levelThrottle newLevelThrottle(std::chrono::nanoseconds interval) { return levelThrottle(interval); }

// LOG_THROTTLE_INTERVAL_MS: milliseconds, 0 turns throttling off; default 10 s.
std::chrono::nanoseconds ResolveThrottleInterval();

}  // namespace logging
