#pragma once
// A small Prometheus registry: counters, gauges, histograms, labelled families and the text
// exposition format (version 0.0.4).
//
// Updates are lock-free atomics and safe from any thread. A labelled lookup takes its family's
// reader lock to find the series (the writer lock only to create it, on first use); the handle
// it returns stays valid for the family's life and is updated without any lock, so hot code
// looks a series up once and keeps the reference.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace metrics {

class Counter {
 public:
  void Inc() { v_.fetch_add(1.0, std::memory_order_relaxed); }
  // A counter only goes up: negative (and NaN) amounts are ignored.
  void Add(double v) {
    if (v > 0) v_.fetch_add(v, std::memory_order_relaxed);
  }
  double Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> v_{0};
};

class Gauge {
 public:
  void Set(double v) { v_.store(v, std::memory_order_relaxed); }
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  void Add(double v) { v_.fetch_add(v, std::memory_order_relaxed); }
  void Sub(double v) { Add(-v); }
  double Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> v_{0};
};

// Upper bounds in seconds for request latencies, 5 ms to 10 s.
inline constexpr std::array<double, 11> kDefaultBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                        0.5,   1,    2.5,   5,    10};

class Histogram {
 public:
  // Bounds must be finite and strictly increasing (families check this when they are made).
  explicit Histogram(std::span<const double> bounds)
      : bounds_(bounds.begin(), bounds.end()), counts_(bounds.size() + 1) {}

  // One atomic add on the value's own bucket; cumulative counts are built when read.
  void Observe(double v) {
    // NaN compares false with every bound: count it in +Inf rather than the first bucket.
    const size_t i = v != v ? bounds_.size() : std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin();
    counts_[i].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(v, std::memory_order_relaxed);
  }

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // one per bound, then +Inf (== count)
    uint64_t count = 0;
    double sum = 0;
  };
  Snapshot Read() const;
  std::span<const double> Bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  std::vector<std::atomic<uint64_t>> counts_;  // per bucket, not cumulative; last is +Inf
  std::atomic<double> sum_{0};
};

// Anything the registry can expose: one or more metric families.
class Collector {
 public:
  virtual ~Collector() = default;
  // The family names written, for clash checks at registration.
  virtual std::vector<std::string> Names() const = 0;
  // Appends the families in text exposition format.
  virtual void Collect(std::string& out) const = 0;
};

class Registry {
 public:
  // Fails when a name is already registered; the collector is then not added.
  base::Status Register(std::shared_ptr<const Collector> c);
  // Every registered family, ordered by name, in text exposition format.
  std::string Gather() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Collector>> by_first_name_;
  std::vector<std::string> names_;
};

// The process-wide registry that /metrics serves.
Registry& DefaultRegistry();

namespace detail {

enum class Kind { Counter, Gauge, Histogram };

struct Desc {
  std::string name;
  std::string help;
  Kind kind;
  std::vector<std::string> labels;
};

base::Status Validate(const Desc& d, std::span<const double> bounds);
void AppendHeader(std::string& out, const Desc& d);
void AppendSeries(std::string& out, const Desc& d, std::span<const std::string> values, const Counter& c);
void AppendSeries(std::string& out, const Desc& d, std::span<const std::string> values, const Gauge& g);
void AppendSeries(std::string& out, const Desc& d, std::span<const std::string> values,
                  const Histogram& h);

// Orders stored label values against looked-up views without building strings.
struct LabelLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](std::string_view x, std::string_view y) { return x < y; });
  }
};

template <class T>
inline constexpr Kind kKindOf = std::is_same_v<T, Counter> ? Kind::Counter
                                : std::is_same_v<T, Gauge> ? Kind::Gauge
                                                           : Kind::Histogram;

}  // namespace detail

// One metric family with N fixed label names; a series is created at its first use. With no
// labels the single series exists from the start.
template <class Child, size_t N>
class Family final : public Collector {
 public:
  using Labels = std::array<std::string_view, N>;

  static base::Result<std::shared_ptr<Family>> New(std::string name, std::string help,
                                                  const Labels& label_names,
                                                  std::span<const double> bounds = kDefaultBuckets) {
    detail::Desc d{std::move(name), std::move(help), detail::kKindOf<Child>,
                   std::vector<std::string>(label_names.begin(), label_names.end())};
    if (!std::is_same_v<Child, Histogram>) bounds = {};
    if (auto st = detail::Validate(d, bounds); !st) return std::unexpected(st.error());
    return std::make_shared<Family>(token{}, std::move(d), bounds);
  }

 private:
  struct token {};

 public:
  Family(token, detail::Desc d, std::span<const double> bounds)
      : desc_(std::move(d)), bounds_(bounds.begin(), bounds.end()) {
    if constexpr (N == 0) With({});
  }

  Child& With(const Labels& values) {
    {
      std::shared_lock lock(mu_);
      if (auto it = series_.find(values); it != series_.end()) return *it->second;
    }
    std::unique_lock lock(mu_);
    auto it = series_.find(values);
    if (it == series_.end()) {
      it = series_.emplace(std::vector<std::string>(values.begin(), values.end()), makeChild()).first;
    }
    return *it->second;
  }

  // The single series of a family without labels.
  Child& Get()
    requires(N == 0)
  {
    return With({});
  }

  const std::string& Name() const { return desc_.name; }
  std::vector<std::string> Names() const override { return {desc_.name}; }

  void Collect(std::string& out) const override {
    detail::AppendHeader(out, desc_);
    std::shared_lock lock(mu_);
    for (const auto& [values, child] : series_) detail::AppendSeries(out, desc_, values, *child);
  }

 private:
  std::unique_ptr<Child> makeChild() const {
    if constexpr (std::is_same_v<Child, Histogram>) {
      return std::make_unique<Histogram>(bounds_);
    } else {
      return std::make_unique<Child>();
    }
  }

  const detail::Desc desc_;
  const std::vector<double> bounds_;
  mutable std::shared_mutex mu_;
  // unique_ptr: a child's address never changes, so handed-out references stay valid.
  std::map<std::vector<std::string>, std::unique_ptr<Child>, detail::LabelLess> series_;
};

template <size_t N>
using CounterVec = Family<Counter, N>;
template <size_t N>
using GaugeVec = Family<Gauge, N>;
template <size_t N>
using HistogramVec = Family<Histogram, N>;

}  // namespace metrics
