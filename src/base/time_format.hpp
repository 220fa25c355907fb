#pragma once
#include <chrono>
#include <string>

namespace base {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 with up to nine fractional digits (trailing zeros dropped, none when zero) and the
// zone offset of the local zone ("Z" when it is UTC).
std::string FormatRFC3339Local(SystemTime t);
// The same in UTC, always "Z".
std::string FormatRFC3339UTC(SystemTime t);
// 2025-01-31T23:59:59.123Z: UTC, exactly three digits of milliseconds, truncated.
std::string FormatLogTimestamp(SystemTime t);

}  // namespace base
