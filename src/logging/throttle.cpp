#include "logging/throttle.hpp"

#include <charconv>

#include "base/env.hpp"

namespace logging {

bool levelThrottle::shouldEmit(Clock::time_point now) {
  if (interval_.count() <= 0) return true;
  const int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const int64_t interval = interval_.count();
  int64_t last = lastEmitted_.load(std::memory_order_relaxed);
  for (;;) {
    // Same test as "now - last < interval" without overflow for far-apart times.
    if (last != kNever && (t < last || static_cast<uint64_t>(t) - static_cast<uint64_t>(last) <
                                           static_cast<uint64_t>(interval))) {
      return false;
    }
    // Only one caller can move the window from a given value, so exactly one line opens it.
    if (lastEmitted_.compare_exchange_weak(last, t, std::memory_order_relaxed)) return true;
  }
}

std::chrono::nanoseconds ResolveThrottleInterval() {
  constexpr std::chrono::nanoseconds kDefault = std::chrono::seconds(10);
  const std::string raw = base::GetEnv("LOG_THROTTLE_INTERVAL_MS");
  if (raw.empty()) return kDefault;
  std::string_view digits = raw;
  const bool plus = digits.front() == '+';
  if (plus) digits.remove_prefix(1);  // from_chars takes '-' but not '+'
  if (digits.empty() || (plus && digits.front() == '-')) return kDefault;
  long long ms = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || ms < 0) return kDefault;
  // Milliseconds beyond what nanoseconds can hold are clamped rather than wrapped.
  constexpr long long kMaxMs = std::chrono::nanoseconds::max().count() / 1'000'000;
  if (ms > kMaxMs) ms = kMaxMs;
  return std::chrono::milliseconds(ms);
}

}  // namespace logging
