/*
 * Tests the service metrics end to end through HTTP handlers. Requests run through
 * metrics::Middleware on a private io_context. Results are read back by scraping
 * metrics::ExpositionHandler into a buffered writer and matching whole lines of the text
 * exposition. The default registry is shared by the whole process, so each test uses label values
 * that other tests leave alone, or compares values before and after. The tests cover status class
 * naming, repeated Init, counting by route, the per-thread lookup cache, the handler counting
 * itself, gauges and process metrics, and finally a check by promtool when it is installed.
 */
#include "metrics/metrics.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "http/buffered_response.hpp"

namespace {

namespace asio = boost::asio;

// Runs the handler coroutine on a fresh io_context. io.run returns only once the spawned coroutine
// has finished, so the writer is complete when Serve returns.
void Serve(http::Handler& h, http::Request& req, http::BufferedResponseWriter& w) {
  asio::io_context io;
  asio::co_spawn(io, h(w, req), asio::detached);
  io.run();
}

// path is copied before target takes it by move, so both fields end up holding the same value.
http::Request MakeRequest(std::string method, std::string path, std::string route_template) {
  http::Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = std::move(path);
  r.route_template = std::move(route_template);
  return r;
}

// Scrapes into the given writer, or a fresh one.
std::string Scrape(http::BufferedResponseWriter* out = nullptr) {
  // A local writer is used when the caller passes none. Passing one lets a test inspect the
  // scrape's status and headers afterwards.
  http::BufferedResponseWriter local;
  http::BufferedResponseWriter& w = out ? *out : local;
  http::Request req = MakeRequest("GET", "/metrics", "/metrics");
  http::Handler h = metrics::ExpositionHandler();
  Serve(h, req, w);
  return w.body();
}

// Matches a whole line, either between two newlines or at the very start of the text. The trailing
// newline is required, so "x 2" does not match inside "x 21".
bool HasLine(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.starts_with(line + "\n");
}

TEST(StatusClassTest, Table) {
  struct Case {
    int status;
    const char* want;
  };
  // Values below 100, negatives included, map to 0xx. Above 599 the class is the hundreds followed
  // by xx: 600 gives 6xx and 1000 gives 10xx.
  for (const Case& c : {Case{0, "0xx"}, Case{-5, "0xx"}, Case{99, "0xx"}, Case{100, "1xx"}, Case{200, "2xx"},
                        Case{204, "2xx"}, Case{301, "3xx"}, Case{401, "4xx"}, Case{499, "4xx"},
                        Case{500, "5xx"}, Case{599, "5xx"}, Case{600, "6xx"}, Case{1000, "10xx"}}) {
    EXPECT_EQ(metrics::statusClass(c.status), c.want) << c.status;
  }
}

TEST(InitTest, RegistersTheServiceMetricsOnce) {
  // Init must succeed on both calls, so initialising twice is not an error.
  EXPECT_TRUE(metrics::Init());
  EXPECT_TRUE(metrics::Init());
  const std::string text = Scrape();
  for (const char* header :
       {"# HELP ostrel_streaming_http_requests_total Total number of HTTP requests handled by ostrel-streaming",
        "# TYPE ostrel_streaming_http_requests_total counter",
        "# HELP ostrel_streaming_http_request_duration_seconds HTTP request duration in seconds",
        "# TYPE ostrel_streaming_http_request_duration_seconds histogram",
        "# HELP ostrel_streaming_active_sessions Number of currently active streaming rooms",
        "# TYPE ostrel_streaming_active_sessions gauge",
        "# HELP ostrel_streaming_connection_attempts_total Total WHIP/WHEP connection attempts by protocol and outcome",
        "# TYPE ostrel_streaming_connection_attempts_total counter", "# TYPE process_cpu_seconds_total counter",
        "# TYPE process_resident_memory_bytes gauge", "# TYPE process_virtual_memory_bytes gauge",
        "# TYPE process_open_fds gauge", "# TYPE process_max_fds gauge", "# TYPE process_start_time_seconds gauge",
        "# TYPE promhttp_metric_handler_requests_total counter"}) {
    EXPECT_TRUE(HasLine(text, header)) << header;
  }
  // A second registration of a service name is refused.
  auto st = metrics::DefaultRegistry().Register(*metrics::GaugeVec<0>::New("ostrel_streaming_active_sessions", "x", {}));
  EXPECT_FALSE(st);
}

TEST(MiddlewareTest, CountsByMethodRouteAndStatusClass) {
  http::Handler h = metrics::Middleware([](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
    if (r.path == "/whep/r1") http::WriteError(w, "invalid token", 401);
    else w.Write("ok");
    co_return;
  });
  for (int i = 0; i < 2; ++i) {
    http::Request req = MakeRequest("POST", "/whep/r1", "/whep/{roomId}");
    http::BufferedResponseWriter w;
    Serve(h, req, w);
    EXPECT_EQ(w.Status(), 401);
  }
  http::Request health = MakeRequest("GET", "/health", "/health");
  http::BufferedResponseWriter w;
  Serve(h, health, w);
  // An unknown method such as BREW is recorded as OTHER. The handler writes a body without setting
  // a status, so the request counts as 2xx.
  http::Request odd = MakeRequest("BREW", "/pot", "/");
  Serve(h, odd, w);

  const std::string text = Scrape();
  // The two 401 replies count as 2 under the route template /whep/{roomId}, not under the concrete
  // path.
  EXPECT_TRUE(HasLine(text, "ostrel_streaming_http_requests_total{method=\"POST\",route=\"/whep/{roomId}\",status_class=\"4xx\"} 2"))
      << text;
  EXPECT_TRUE(HasLine(text, "ostrel_streaming_http_requests_total{method=\"GET\",route=\"/health\",status_class=\"2xx\"} 1"));
  EXPECT_TRUE(HasLine(text, "ostrel_streaming_http_requests_total{method=\"OTHER\",route=\"/\",status_class=\"2xx\"} 1"));
  // The histogram's count and its +Inf bucket equal the counter, because each request is observed
  // exactly once.
  EXPECT_TRUE(HasLine(
      text, "ostrel_streaming_http_request_duration_seconds_count{method=\"POST\",route=\"/whep/{roomId}\",status_class=\"4xx\"} 2"));
  EXPECT_TRUE(HasLine(
      text, "ostrel_streaming_http_request_duration_seconds_bucket{method=\"POST\",route=\"/whep/{roomId}\",status_class=\"4xx\",le=\"+Inf\"} 2"));
}

// Series handles are remembered per thread with a bounded number of slots: counts must stay
// exact past the bound, across threads, and for status codes too wide for the usual class.
TEST(MiddlewareTest, CountsStayExactPastTheLookupCacheAndAcrossThreads) {
  http::Handler h = metrics::Middleware([](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
    if (r.path == "/wide") w.WriteHeader(1000);
    else w.Write("ok");
    co_return;
  });
  auto serveOnce = [&](const std::string& path) {
    // An empty route template makes the middleware label by path, giving 150 distinct series
    // below.
    http::Request req = MakeRequest("GET", path, "");  // no route: labelled by the path
    http::BufferedResponseWriter w;
    Serve(h, req, w);
  };
  constexpr int kPaths = 150;  // more than the slots a thread keeps
  // A second round looks up every path again after the 150 distinct paths have gone through the
  // limited slots, so each series should read exactly 2.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kPaths; ++i) serveOnce("/cache/" + std::to_string(i));
  }
  // A second thread starts with its own per-thread slots and must reach the same series as the
  // main thread. Paths 0 and 149 therefore end at 3.
  std::thread other([&] {
    serveOnce("/cache/0");
    serveOnce("/cache/149");
  });
  other.join();
  // Status 1000 has four digits, so its class is 10xx. Serving it twice gives a count of 2.
  serveOnce("/wide");
  serveOnce("/wide");

  const std::string text = Scrape();
  auto line = [](int i, int n) {
    return "ostrel_streaming_http_requests_total{method=\"GET\",route=\"/cache/" + std::to_string(i) +
           "\",status_class=\"2xx\"} " + std::to_string(n);
  };
  for (int i = 0; i < kPaths; ++i) {
    // Paths 0 and 149 were served once more by the other thread; every other path was served only
    // in the two rounds.
    const int want = (i == 0 || i == kPaths - 1) ? 3 : 2;
    EXPECT_TRUE(HasLine(text, line(i, want))) << i;
  }
  EXPECT_TRUE(HasLine(text, "ostrel_streaming_http_requests_total{method=\"GET\",route=\"/wide\",status_class=\"10xx\"} 2"));
}

TEST(ExpositionHandlerTest, ServesTextFormatAndCountsItselfFromTheNextScrape) {
  http::BufferedResponseWriter w;
  // The first scrape is rendered while its own request is still in flight, so the in-flight gauge
  // reads 1.
  const std::string first = Scrape(&w);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_TRUE(HasLine(first, "promhttp_metric_handler_requests_in_flight 1"));

  // Reads the number that follows the code="200" series, or 0 when that series is not in the text.
  auto count = [](const std::string& text) {
    const std::string key = "\npromhttp_metric_handler_requests_total{code=\"200\"} ";
    const size_t at = text.find(key);
    return at == std::string::npos ? 0.0 : std::stod(text.substr(at + key.size()));
  };
  const std::string second = Scrape();
  // A scrape is counted only after it finishes, so the second scrape shows exactly one more than
  // the first.
  EXPECT_EQ(count(second), count(first) + 1);
}

TEST(ServiceMetricsTest, SessionsAndAttempts) {
  auto& g = metrics::ActiveSessions();
  // The value is read first because other tests may have left the gauge nonzero. The extra Dec
  // after the check restores it.
  const double before = g.Value();
  g.Inc();
  g.Inc();
  g.Dec();
  EXPECT_EQ(g.Value(), before + 1);
  g.Dec();

  metrics::IncConnectionAttempt("whip", "failure");
  metrics::IncConnectionAttempt("whip", "failure");
  metrics::IncConnectionAttempt("whep", "success");
  const std::string text = Scrape();
  EXPECT_TRUE(HasLine(text, "ostrel_streaming_connection_attempts_total{protocol=\"whip\",outcome=\"failure\"} 2"));
  EXPECT_TRUE(HasLine(text, "ostrel_streaming_connection_attempts_total{protocol=\"whep\",outcome=\"success\"} 1"));
  // Two Inc and two Dec calls bring the gauge back to its earlier value, and the whole-number
  // value is matched in its integer form.
  EXPECT_TRUE(HasLine(text, "ostrel_streaming_active_sessions " + std::to_string(static_cast<int>(before))));
}

TEST(ProcessMetricsTest, ReflectThisProcess) {
  const std::string text = Scrape();
  auto value = [&](const std::string& name) {
    // Finds an unlabelled sample at the start of a line. The +2 skips the leading newline and the
    // space. A missing sample gives -1, which fails the lower-bound checks below.
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + name.size() + 2));
  };
  // 1 << 20 is 1048576 bytes of resident memory.
  EXPECT_GT(value("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(value("process_virtual_memory_bytes"), value("process_resident_memory_bytes"));
  EXPECT_GE(value("process_open_fds"), 3);
  EXPECT_GE(value("process_max_fds"), value("process_open_fds"));
  EXPECT_GE(value("process_cpu_seconds_total"), 0);
  const double now = static_cast<double>(std::time(nullptr));
  // The start time must fall within the last hour, and no later than one second after now to allow
  // for clock rounding.
  EXPECT_GT(value("process_start_time_seconds"), now - 3600);
  EXPECT_LE(value("process_start_time_seconds"), now + 1);
}

// The independent check that Prometheus itself accepts the exposition.
TEST(PromtoolTest, AcceptsTheExposition) {
  // The test is skipped rather than failed when the tool is absent.
  if (::access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool not installed";
  metrics::IncConnectionAttempt("whep", "failure");
  http::Handler h = metrics::Middleware([](http::ResponseWriter& w, http::Request&) -> asio::awaitable<void> {
    w.WriteHeader(204);
    co_return;
  });
  // A route with double quotes and a backslash forces escaped label values into the exposition for
  // promtool to parse.
  http::Request req = MakeRequest("DELETE", "/x", "/label \"quoted\" \\ path");
  http::BufferedResponseWriter w;
  Serve(h, req, w);

  // mkstemp fills in the X characters with a unique name and creates the file. The descriptor is
  // closed at once and the file is rewritten through the ofstream.
  char path[] = "/tmp/metrics_promtool_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path) << Scrape();
  // The exposition goes in on standard input, and stderr is merged so that promtool's complaints
  // appear in the failure message.
  const std::string cmd = "/usr/bin/promtool check metrics < " + std::string(path) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  // pclose returns the command's wait status, which is 0 only when the command exits cleanly.
  const int status = ::pclose(p);
  ::unlink(path);
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
