/*
 * Tests the HTTP logging middleware, which wraps a handler and writes one completion line per
 * request with the method, route template, final status and duration. The fixture installs a
 * default logger whose lines collect in a shared vector, plus a tenant resolver that reads
 * kTestTenantKey from the request context. Serve wraps the inner handler and runs its coroutine to
 * completion on a fresh io_context; Lines then parses each captured line as JSON. TearDown
 * replaces the logger with an error-level one that discards lines and clears the resolver.
 */
#include "logging/httplog.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/buffered_response.hpp"
#include "logging/logger.hpp"
#include "reqid/reqid.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The key under which an inner handler may store a tenant name; the fixture's resolver reads it.
inline constexpr base::ContextKey kTestTenantKey{"testTenant"};

// Installs a default logger that keeps its lines, unthrottled, and a tenant resolver reading
// kTestTenantKey; both are put back to harmless values afterwards.
class HTTPLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer captures a copy of the shared_ptr rather than this, so the vector stays alive as
    // long as the logger does.
    auto lines = lines_;
    logging::SetDefault(std::make_shared<logging::Logger>(
        "ostrel-streaming", "test", "test", "test", "instance", logging::kLevelInfo,
        [lines](std::string_view line) { lines->emplace_back(line); }, 0ns));
    // Returns the tenant with true only when the key holds a string; otherwise false means no
    // tenant.
    logging::SetTenantResolver([](const base::RequestContext& ctx) -> std::pair<std::string, bool> {
      const std::string* t = ctx.Get<std::string>(kTestTenantKey);
      return t ? std::pair{*t, true} : std::pair{std::string(), false};
    });
  }
  void TearDown() override {
    logging::SetTenantResolver({});
    logging::SetDefault(std::make_shared<logging::Logger>(
        "ostrel-streaming", "test", "test", "test", "instance", logging::kLevelError,
        [](std::string_view) {}, 0ns));
  }

  // Runs the middleware around `inner` for one request.
  void Serve(http::Request& req, http::Handler inner, http::BufferedResponseWriter& w) {
    auto handler = logging::HTTPMiddleware(std::move(inner));
    asio::io_context io;
    // detached discards the coroutine's outcome. io.run returns once the handler has finished,
    // since nothing else is queued.
    asio::co_spawn(io, handler(w, req), asio::detached);
    io.run();
  }

  std::vector<nlohmann::json> Lines() const {
    std::vector<nlohmann::json> out;
    // Each captured line must be one complete JSON object, or parse throws.
    for (const auto& l : *lines_) out.push_back(nlohmann::json::parse(l));
    return out;
  }

  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

http::Request MakeRequest(std::string method, std::string path, std::string route_template = "") {
  http::Request r;
  r.method = std::move(method);
  // path is copied before target takes the same string by move; reversing these two lines would
  // leave path empty.
  r.path = path;
  r.target = std::move(path);
  r.route_template = std::move(route_template);
  return r;
}

http::Handler Answer(int status) {
  return [status](http::ResponseWriter& w, http::Request&) -> asio::awaitable<void> {
    // 401 goes through WriteError, so a body is written as well. 0 leaves the status unset so the
    // default applies. Any other code sets only the header.
    if (status == 401) {
      http::WriteError(w, "invalid token", 401);
    } else if (status != 0) {
      w.WriteHeader(status);
    }
    co_return;
  };
}

TEST_F(HTTPLogTest, OnlyTheExactHealthPathIsLeftOut) {
  struct Case {
    std::string path;
    bool logged;
  };
  // Only the exact "/health" is left out; a trailing slash, a longer name or different case is
  // logged. The handler runs in every case.
  for (const Case& c : {Case{"/health", false}, Case{"/health/", true}, Case{"/healthz", true},
                        Case{"/Health", true}}) {
    lines_->clear();
    http::Request req = MakeRequest("GET", c.path, "/");
    http::BufferedResponseWriter w;
    bool called = false;
    Serve(req, [&called](http::ResponseWriter& rw, http::Request&) -> asio::awaitable<void> {
      called = true;
      rw.Write("ok");
      co_return;
    }, w);
    EXPECT_TRUE(called) << c.path;
    EXPECT_EQ(w.body(), "ok");
    EXPECT_EQ(lines_->size(), c.logged ? 1u : 0u) << c.path;
  }
}

TEST_F(HTTPLogTest, LineCarriesMethodRouteStatusAndDuration) {
  http::Request req = MakeRequest("POST", "/whep/r1", "/whep/{roomId}");
  // The request id stored in the context appears as the top-level requestId.
  req.ctx = reqid::WithRequestID({}, "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  http::BufferedResponseWriter w;
  Serve(req, Answer(401), w);
  EXPECT_EQ(w.Status(), 401);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_EQ(line["event"], "http.request.completed");
  EXPECT_EQ(line["message"], "HTTP request completed");
  EXPECT_EQ(line["requestId"], "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(line["meta"]["method"], "POST");
  EXPECT_EQ(line["meta"]["route"], "/whep/{roomId}");
  EXPECT_EQ(line["meta"]["statusCode"], 401);
  // The duration is a whole number of milliseconds and is never negative.
  ASSERT_TRUE(line["meta"]["durationMs"].is_number_integer());
  EXPECT_GE(line["meta"]["durationMs"].get<int64_t>(), 0);
}

TEST_F(HTTPLogTest, StatusIsWhatTheClientReceives) {
  struct Case {
    int set;  // 0: the handler sets no code
    int want;
  };
  // With no code set the client receives 200, and that is the status logged.
  for (const Case& c : {Case{0, 200}, Case{201, 201}, Case{401, 401}, Case{503, 503}}) {
    lines_->clear();
    http::Request req = MakeRequest("GET", "/x", "/");
    http::BufferedResponseWriter w;
    Serve(req, Answer(c.set), w);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["meta"]["statusCode"], c.want) << c.set;
  }
}

TEST_F(HTTPLogTest, SecondStatusAfterTheHeaderWentOutIsNotRecorded) {
  http::Request req = MakeRequest("GET", "/x", "/");
  http::BufferedResponseWriter w;
  Serve(req, [](http::ResponseWriter& rw, http::Request&) -> asio::awaitable<void> {
    rw.Write("partial");  // sends 200
    rw.WriteHeader(500);
    co_return;
  }, w);
  // Once Write has sent the 200 header, the later WriteHeader(500) changes neither the response
  // nor the logged status.
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(Lines().at(0)["meta"]["statusCode"], 200);
}

TEST_F(HTTPLogTest, RouteFallsBackToThePathWithoutATemplate) {
  http::Request req = MakeRequest("GET", "/no/route");
  http::BufferedResponseWriter w;
  Serve(req, Answer(404), w);
  EXPECT_EQ(Lines().at(0)["meta"]["route"], "/no/route");
  // An empty template falls back to the request path, while a non-empty template "/" is used as
  // is, even for "/a/b.js".
  EXPECT_EQ(logging::RouteTemplate(MakeRequest("GET", "/a/b.js", "/")), "/");
}

TEST_F(HTTPLogTest, LogsWithTheContextItReceivedNotTheOneInnerLayersExtended) {
  http::Request req = MakeRequest("GET", "/api/v1/stream/status", "/api/v1/stream/status");
  req.ctx = reqid::WithRequestID({}, "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  http::BufferedResponseWriter w;
  Serve(req, [](http::ResponseWriter& rw, http::Request& r) -> asio::awaitable<void> {
    // The inner handler replaces r.ctx with a context carrying a tenant. The line still has the
    // request id but no tenantId, so the middleware logs with the context it had on entry.
    r.ctx = r.ctx.With(kTestTenantKey, std::string("tenant-a"));
    rw.WriteHeader(200);
    co_return;
  }, w);
  const auto line = Lines().at(0);
  EXPECT_EQ(line["requestId"], "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_FALSE(line.contains("tenantId")) << line.dump();
}

TEST(DurationMsTest, DropsFractions) {
  struct Case {
    std::chrono::nanoseconds in;
    int64_t want;
  };
  for (const Case& c : {Case{0ns, 0}, Case{999'999ns, 0}, Case{1'900'000ns, 1}, Case{2ms, 2},
                        Case{15'999'999ns, 15}, Case{3s, 3000}}) {
    // durationMs truncates: 1.9 ms logs as 1 and 15.999999 ms as 15.
    EXPECT_EQ(logging::durationMs(c.in), c.want) << c.in.count();
  }
}

}  // namespace
