#pragma once
// One rate limit shared by every line below ERROR of a logger.
#include <chrono>
#include <mutex>

namespace logging {

class levelThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit levelThrottle(std::chrono::nanoseconds interval) : interval_(interval) {}

  // Whether a line logged at `now` may be written; a written line opens a new window.
  bool shouldEmit(Clock::time_point now);

 private:
  std::mutex mu_;
  std::chrono::nanoseconds interval_;
  bool emitted_ = false;  // lastEmitted_ is "never" until the first line passes
  Clock::time_point lastEmitted_{};
};

inline levelThrottle newLevelThrottle(std::chrono::nanoseconds interval) { return levelThrottle(interval); }

// LOG_THROTTLE_INTERVAL_MS: milliseconds, 0 turns throttling off; default 10 s.
std::chrono::nanoseconds ResolveThrottleInterval();

}  // namespace logging
