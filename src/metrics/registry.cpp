/*
 * Holds the registry's storage and the text exposition writer. Register checks a collector's names
 * against every name already taken; Gather copies the collectors under the lock and lets each
 * append its families outside it. The detail functions validate descriptors and format headers,
 * label sets and numbers. Families call Validate when made, then AppendHeader once and
 * AppendSeries per series when collected. Gather orders collectors by the smallest of their names,
 * so a collector with several families appears where its first name sorts.
 */
#include "metrics/registry.hpp"

#include <charconv>
#include <cmath>
#include <set>

namespace metrics {

// Builds running totals from the per-bucket counts: counts 2, 0, 3 give cumulative 2, 2, 5 and
// count 5. Each atomic is loaded separately and relaxed, so a concurrent Observe may show in the
// sum but not yet in a bucket.
Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.cumulative.reserve(counts_.size());
  uint64_t running = 0;
  for (const auto& c : counts_) {
    running += c.load(std::memory_order_relaxed);
    s.cumulative.push_back(running);
  }
  s.count = running;
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

// Null collectors and empty name lists fail before the lock is taken. A name already registered,
// or repeated within the collector, fails with nothing stored.
base::Status Registry::Register(std::shared_ptr<const Collector> c) {
  if (!c) return base::Fail("register metrics: no collector", "metrics_registration");
  std::vector<std::string> names = c->Names();
  if (names.empty()) return base::Fail("register metrics: collector has no metric names", "metrics_registration");
  std::lock_guard lock(mu_);
  std::set<std::string> seen;
  for (const auto& n : names) {
    const bool taken = std::find(names_.begin(), names_.end(), n) != names_.end();
    if (taken || !seen.insert(n).second) {
      return base::Fail("register metrics: duplicate metric name " + n, "metrics_registration");
    }
  }
  names_.insert(names_.end(), names.begin(), names.end());
  // Sorting the local copy puts the smallest name first as the map key; names are unique across
  // collectors, so that key never collides.
  std::sort(names.begin(), names.end());
  by_first_name_.emplace(names.front(), std::move(c));
  return {};
}

std::string Registry::Gather() const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, c] : by_first_name_) collectors.push_back(c);
  }
  std::string out;
  for (const auto& c : collectors) c->Collect(out);
  return out;
}

Registry& DefaultRegistry() {
  static Registry registry;
  return registry;
}

namespace detail {
namespace {

// Letters, underscore and colon, with digits allowed after the first character:
// "http_requests_total" passes, "2xx" does not.
bool validMetricName(std::string_view n) {
  if (n.empty()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    const char c = n[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
                    (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool validLabelName(std::string_view n) {
  // Like metric names but without colons, and names starting with "__" are refused.
  if (n.empty() || n.starts_with("__")) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    const char c = n[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                    (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

const char* typeName(Kind k) {
  switch (k) {
    case Kind::Counter: return "counter";
    case Kind::Gauge: return "gauge";
    case Kind::Histogram: return "histogram";
  }
  return "untyped";
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned min = 0;
  // The lead byte fixes the length; min is the smallest code point that length may encode, so the
  // overlong C0 80 (decoding to 0) is refused.
  if ((c & 0xe0) == 0xc0) len = 2, min = 0x80;
  else if ((c & 0xf0) == 0xe0) len = 3, min = 0x800;
  else if ((c & 0xf8) == 0xf0) len = 4, min = 0x10000;
  else return 0;
  if (i + len > s.size()) return 0;
  // Keeps the payload bits of the lead byte: for length 2, 0xff >> 3 is 0x1f, five bits.
  unsigned cp = c & (0xff >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // Also refuses lead bytes F5 to F7, whose code points pass 0x10FFFF, and the surrogate range.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

// Label values: backslash, double quote and line feed escaped; invalid UTF-8 becomes U+FFFD,
// which scrapers require of the text format.
void appendLabelValue(std::string& out, std::string_view v) {
  for (size_t i = 0; i < v.size();) {
    const char c = v[i];
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else {
      const size_t len = utf8Length(v, i);
      if (len == 0) {
        // Each bad byte is replaced on its own and scanning goes on at the next byte, so "a\xffb"
        // becomes a, U+FFFD, b.
        out += "\xef\xbf\xbd";
        ++i;
      } else {
        out.append(v.substr(i, len));
        i += len;
      }
      continue;
    }
    ++i;
  }
}

// NaN and infinities use the spellings the text format expects; finite values take the shortest
// form to_chars gives, so 1 prints as "1".
void appendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
  }
}

void appendNumber(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// name{l1="v1",...[,le="x"]} value
template <class V>
void appendSample(std::string& out, std::string_view name, std::string_view suffix, const Desc& d,
                  std::span<const std::string> values, const char* le, V value) {
  out += name;
  out += suffix;
  // Braces appear only with labels or a bucket bound; a family without labels writes "name value".
  if (!values.empty() || le != nullptr) {
    out += '{';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      out += d.labels[i];
      out += "=\"";
      appendLabelValue(out, values[i]);
      out += '"';
    }
    if (le != nullptr) {
      if (!values.empty()) out += ',';
      out += "le=\"";
      out += le;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  appendNumber(out, value);
  out += '\n';
}

}  // namespace

// Checks the name, a non-empty help text, valid and unique label names, le kept free on
// histograms, and histogram bounds that are present, finite and strictly increasing; bounds {0.1,
// 0.1} fail.
base::Status Validate(const Desc& d, std::span<const double> bounds) {
  const std::string what = "metric " + d.name + ": ";
  if (!validMetricName(d.name)) return base::Fail(what + "invalid metric name", "metrics_registration");
  if (d.help.empty()) return base::Fail(what + "help text is empty", "metrics_registration");
  // The views point into d.labels, which outlives the set.
  std::set<std::string_view> seen;
  for (const auto& l : d.labels) {
    if (!validLabelName(l)) return base::Fail(what + "invalid label name " + l, "metrics_registration");
    if (d.kind == Kind::Histogram && l == "le") return base::Fail(what + "label le is reserved", "metrics_registration");
    if (!seen.insert(l).second) return base::Fail(what + "duplicate label name " + l, "metrics_registration");
  }
  if (d.kind == Kind::Histogram) {
    if (bounds.empty()) return base::Fail(what + "histogram has no buckets", "metrics_registration");
    for (size_t i = 0; i < bounds.size(); ++i) {
      if (!std::isfinite(bounds[i]) || (i > 0 && bounds[i] <= bounds[i - 1])) {
        return base::Fail(what + "bucket bounds must be finite and increasing", "metrics_registration");
      }
    }
  }
  return {};
}

void AppendHeader(std::string& out, const Desc& d) {
  out += "# HELP ";
  out += d.name;
  out += ' ';
  for (char c : d.help) {
    // Only backslash and line feed are escaped here; unlike label values, double quotes stay as
    // they are.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  out += "\n# TYPE ";
  out += d.name;
  out += ' ';
  out += typeName(d.kind);
  out += '\n';
}

void AppendSeries(std::string& out, const Desc& d, std::span<const std::string> values, const Counter& c) {
  appendSample(out, d.name, "", d, values, nullptr, c.Value());
}

void AppendSeries(std::string& out, const Desc& d, std::span<const std::string> values, const Gauge& g) {
  appendSample(out, d.name, "", d, values, nullptr, g.Value());
}

void AppendSeries(std::string& out, const Desc& d, std::span<const std::string> values,
                  const Histogram& h) {
  const Histogram::Snapshot s = h.Read();
  const auto bounds = h.Bounds();
  for (size_t i = 0; i < bounds.size(); ++i) {
    std::string le;
    // Each bound goes through the same number writer, so 0.005 appears as le="0.005".
    appendNumber(le, bounds[i]);
    appendSample(out, d.name, "_bucket", d, values, le.c_str(), s.cumulative[i]);
  }
  appendSample(out, d.name, "_bucket", d, values, "+Inf", s.count);
  appendSample(out, d.name, "_sum", d, values, nullptr, s.sum);
  appendSample(out, d.name, "_count", d, values, nullptr, s.count);
}

}  // namespace detail
}  // namespace metrics
