#include "logging/throttle.hpp"

#include <charconv>

#include "base/env.hpp"

namespace logging {

bool levelThrottle::shouldEmit(Clock::time_point now) {
  if (interval_.count() <= 0) return true;
  std::lock_guard lock(mu_);
  if (emitted_ && now - lastEmitted_ < interval_) return false;
  emitted_ = true;
  lastEmitted_ = now;
  return true;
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
