#include "metrics/metrics.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "logging/httplog.hpp"
#include "metrics/process.hpp"

namespace metrics {
namespace {

// The families are created here with fixed, valid names; a failure is a defect in this file.
template <class T>
std::shared_ptr<T> mustCreate(base::Result<std::shared_ptr<T>> r) {
  if (!r) {
    std::fprintf(stderr, "fatal: %s\n", r.error().Message().c_str());
    std::abort();
  }
  return std::move(*r);
}

struct service {
  std::shared_ptr<CounterVec<3>> requests = mustCreate(CounterVec<3>::New(
      "ostrel_streaming_http_requests_total", "Total number of HTTP requests handled by ostrel-streaming",
      {"method", "route", "status_class"}));
  std::shared_ptr<HistogramVec<3>> durations = mustCreate(HistogramVec<3>::New(
      "ostrel_streaming_http_request_duration_seconds", "HTTP request duration in seconds",
      {"method", "route", "status_class"}, kDefaultBuckets));
  std::shared_ptr<GaugeVec<0>> active = mustCreate(GaugeVec<0>::New(
      "ostrel_streaming_active_sessions", "Number of currently active streaming rooms", {}));
  std::shared_ptr<CounterVec<2>> attempts = mustCreate(CounterVec<2>::New(
      "ostrel_streaming_connection_attempts_total", "Total WHIP/WHEP connection attempts by protocol and outcome",
      {"protocol", "outcome"}));
  std::shared_ptr<CounterVec<1>> scrapes = mustCreate(CounterVec<1>::New(
      "promhttp_metric_handler_requests_total", "Total number of scrapes by HTTP status code.", {"code"}));
  std::shared_ptr<GaugeVec<0>> scrapes_in_flight = mustCreate(GaugeVec<0>::New(
      "promhttp_metric_handler_requests_in_flight", "Current number of scrapes being served.", {}));
  base::Status registered;

  service() {
    Registry& reg = DefaultRegistry();
    for (std::shared_ptr<const Collector> c :
         {std::shared_ptr<const Collector>(requests), std::shared_ptr<const Collector>(durations),
          std::shared_ptr<const Collector>(active), std::shared_ptr<const Collector>(attempts),
          std::shared_ptr<const Collector>(scrapes), std::shared_ptr<const Collector>(scrapes_in_flight),
          NewProcessCollector()}) {
      auto st = reg.Register(std::move(c));
      if (!st && registered) registered = std::move(st);
    }
  }
};

service& instance() {
  static service s;
  return s;
}

// Methods outside the standard set share one label value, so that clients inventing methods
// cannot grow the series without bound.
std::string_view methodLabel(std::string_view m) {
  static constexpr std::array<std::string_view, 9> kKnown{"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                          "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  for (auto k : kKnown) {
    if (m == k) return m;
  }
  return "OTHER";
}

// The two series one request updates, looked up once per thread and label set: the families'
// lookup takes a reader lock shared by every thread, which showed in the request path.
struct seriesPair {
  Counter* requests;
  Histogram* durations;
};

class seriesCache {
 public:
  // Enough for every route and status class the service answers; paths that match no route
  // are labelled by the path itself, so past this the oldest slot is reused instead of growing.
  static constexpr size_t kSlots = 64;

  seriesPair Get(service& s, std::string_view method, std::string_view route, std::string_view cls) {
    for (size_t i = 0; i < used_; ++i) {
      const entry& e = slots_[i];
      if (e.cls == cls && e.method == method && e.route == route) return e.series;
    }
    const std::array<std::string_view, 3> labels{method, route, cls};
    const seriesPair found{&s.requests->With(labels), &s.durations->With(labels)};
    entry& e = used_ < kSlots ? slots_[used_++] : slots_[next_++ % kSlots];
    e.method.assign(method);
    e.route.assign(route);
    e.cls.assign(cls);
    e.series = found;
    return found;
  }

 private:
  struct entry {
    std::string method, route, cls;
    seriesPair series{};
  };
  std::array<entry, kSlots> slots_{};
  size_t used_ = 0;
  size_t next_ = 0;
};

// Out of line so that the coroutine below finds the cache of the thread it resumed on.
[[gnu::noinline]] seriesCache& threadCache() {
  thread_local seriesCache cache;
  return cache;
}

// "2xx" for 204; written into a fixed buffer so the request path builds no string.
std::string_view statusClassInto(std::array<char, 3>& buf, int status) {
  buf = {'0', 'x', 'x'};
  if (status >= 100) {
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), status / 100);
    if (ec != std::errc() || end != buf.data() + 1) return {};  // four digits or more: not a cache key
  }
  return {buf.data(), buf.size()};
}

http::asio::awaitable<void> serve(std::shared_ptr<const http::Handler> next, http::ResponseWriter& w,
                                  http::Request& r) {
  service& s = instance();
  const auto start = std::chrono::steady_clock::now();
  logging::statusRecorder rec(w);
  co_await (*next)(rec, r);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string_view route = r.route_template.empty() ? std::string_view(r.path) : r.route_template;
  std::array<char, 3> buf;
  std::string_view cls = statusClassInto(buf, rec.status);
  seriesPair series;
  if (!cls.empty()) {
    series = threadCache().Get(s, methodLabel(r.method), route, cls);
  } else {
    const std::string wide = statusClass(rec.status);
    const std::array<std::string_view, 3> labels{methodLabel(r.method), route, wide};
    series = {&s.requests->With(labels), &s.durations->With(labels)};
  }
  series.requests->Inc();
  series.durations->Observe(seconds);
}

// Gauge changes balanced on every path out of the scrape.
struct inFlight {
  explicit inFlight(Gauge& g) : g_(g) { g_.Inc(); }
  ~inFlight() { g_.Dec(); }
  inFlight(const inFlight&) = delete;
  inFlight& operator=(const inFlight&) = delete;
  Gauge& g_;
};

}  // namespace

base::Status Init() { return instance().registered; }

Gauge& ActiveSessions() { return instance().active->Get(); }

void IncConnectionAttempt(std::string_view protocol, std::string_view outcome) {
  instance().attempts->With({protocol, outcome}).Inc();
}

std::string statusClass(int status) {
  if (status < 100) return "0xx";
  return std::to_string(status / 100) + "xx";
}

http::Handler Middleware(http::Handler next) {
  auto shared = std::make_shared<const http::Handler>(std::move(next));
  return [shared](http::ResponseWriter& w, http::Request& r) { return serve(shared, w, r); };
}

http::Handler ExpositionHandler() {
  instance();  // registered before the first scrape
  return [](http::ResponseWriter& w, http::Request&) -> http::asio::awaitable<void> {
    service& s = instance();
    {
      inFlight guard(s.scrapes_in_flight->Get());
      std::string body = DefaultRegistry().Gather();
      w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
      w.WriteHeader(200);
      w.Write(body);
    }
    // Counted after the answer, so a scrape shows the ones before it.
    s.scrapes->With({"200"}).Inc();
    co_return;
  };
}

}  // namespace metrics
