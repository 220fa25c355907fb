/*
 * Formats a system_clock time as text. SplitTime turns it into whole seconds and nanoseconds, and
 * the C library breaks the seconds into calendar fields in the local zone or UTC. FormatDateTime
 * and AppendFraction then build the date, time and fraction, and the local form adds its zone
 * offset.
 */
#include "base/time_format.hpp"

#include <cstdio>
#include <ctime>

namespace base {
namespace {

struct Split {
  std::time_t seconds;
  long nanos;
};

Split SplitTime(SystemTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long s = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before the epoch need a borrow: -1.5 s gives -1 s and
  // -500000000 ns, which becomes -2 s and 500000000 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    --s;
  }
  return {static_cast<std::time_t>(s), static_cast<long>(frac)};
}

void AppendFraction(std::string& out, long nanos) {
  if (nanos == 0) return;
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09ld", nanos);
  std::string frac(buf);
  while (frac.back() == '0') frac.pop_back();
  out += frac;
}

// Buffers are sized for every int the fields can hold, not only for real dates.
std::string FormatDateTime(const std::tm& tm) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

std::string FormatRFC3339Local(SystemTime t) {
  const Split s = SplitTime(t);
  std::tm tm{};
  localtime_r(&s.seconds, &tm);
  std::string out = FormatDateTime(tm);
  AppendFraction(out, s.nanos);
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    const long a = off < 0 ? -off : off;
    char buf[48];
    // The sign is written separately from the magnitude, e.g. an offset of -19800 s gives -05:30.
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    out += buf;
  }
  return out;
}

std::string FormatRFC3339UTC(SystemTime t) {
  const Split s = SplitTime(t);
  std::tm tm{};
  gmtime_r(&s.seconds, &tm);
  std::string out = FormatDateTime(tm);
  AppendFraction(out, s.nanos);
  out += 'Z';
  return out;
}

std::string FormatLogTimestamp(SystemTime t) {
  const Split s = SplitTime(t);
  std::tm tm{};
  gmtime_r(&s.seconds, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, s.nanos / 1'000'000);
  return buf;
}

}  // namespace base
