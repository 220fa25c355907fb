/*
 * Tests the CORS decision function and the CORS layer built around a handler. The table test
 * passes each request's headers through ApplyCors into an empty output field set. It then checks
 * whether the request was taken as a preflight and which response fields were written. The layer
 * test wraps a counting handler with WithCors and runs it through test_util::RunHandler. It shows
 * that preflights are answered without reaching the handler, while other requests pass through
 * with both Vary values kept.
 */
#include "http/cors.hpp"

#include <gtest/gtest.h>

#include "run_handler.hpp"

namespace http {
namespace {

using test_util::MakeHeaders;
using test_util::MakeRequest;

// Every preflight case expects this Vary value, even when the preflight is refused or has no
// Origin.
constexpr const char* kPreflightVary =
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

TEST(Cors, Decisions) {
  struct Case {
    const char* name;
    const char* method;
    Headers in;
    bool preflight;
    const char* allow_origin;   // nullptr = absent
    const char* allow_methods;  // nullptr = absent
    const char* allow_headers;  // nullptr = absent
    // Never null in the table: every case expects a Vary value, just "Origin" for a request that
    // is not a preflight.
    const char* vary;
  } cases[] = {
      {"preflight POST", "OPTIONS",
       MakeHeaders({{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "POST"}}),
       true, "*", "POST", nullptr, kPreflightVary},
      {"preflight echoes request headers", "OPTIONS",
       MakeHeaders({{"Origin", "https://a.example"},
                    {"Access-Control-Request-Method", "DELETE"},
                    {"Access-Control-Request-Headers", "authorization, content-type"}}),
       true, "*", "DELETE", "authorization, content-type", kPreflightVary},
      {"preflight PATCH not allowed", "OPTIONS",
       MakeHeaders({{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "PATCH"},
                    {"Access-Control-Request-Headers", "x-a"}}),
       true, nullptr, nullptr, nullptr, kPreflightVary},
      {"preflight lower-case post", "OPTIONS",
       MakeHeaders({{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "post"}}),
       true, nullptr, nullptr, nullptr, kPreflightVary},
      {"preflight without Origin", "OPTIONS",
       MakeHeaders({{"Access-Control-Request-Method", "POST"}}), true, nullptr, nullptr, nullptr,
       kPreflightVary},
      {"OPTIONS without request method is actual", "OPTIONS",
       MakeHeaders({{"Origin", "https://a.example"}}), false, "*", nullptr, nullptr, "Origin"},
      {"OPTIONS with empty request method is actual", "OPTIONS",
       MakeHeaders({{"Origin", "o"}, {"Access-Control-Request-Method", ""}}), false, "*",
       nullptr, nullptr, "Origin"},
      {"GET with Origin", "GET", MakeHeaders({{"Origin", "https://a.example"}}), false, "*",
       nullptr, nullptr, "Origin"},
      {"GET without Origin", "GET", {}, false, nullptr, nullptr, nullptr, "Origin"},
      {"GET with empty Origin", "GET", MakeHeaders({{"Origin", ""}}), false, nullptr, nullptr,
       nullptr, "Origin"},
      {"PATCH with Origin", "PATCH", MakeHeaders({{"Origin", "o"}}), false, nullptr, nullptr,
       nullptr, "Origin"},
      {"request method on a POST is no preflight", "POST",
       MakeHeaders({{"Origin", "o"}, {"Access-Control-Request-Method", "PUT"}}), false, "*",
       nullptr, nullptr, "Origin"},
  };
  // Each case starts from a fresh output set, so fields written by an earlier case cannot leak
  // into the next check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = MakeRequest(c.method, "/x", c.in);
    Headers out;
    // ApplyCors writes its fields into out and returns true only for a preflight: an OPTIONS
    // request whose Access-Control-Request-Method is present and non-empty.
    EXPECT_EQ(ApplyCors(req, out), c.preflight);
    // A null expectation means the field must be absent, not merely empty; otherwise its value
    // must match exactly.
    auto check = [&](const char* name, const char* want) {
      if (want == nullptr) {
        EXPECT_FALSE(out.Has(name)) << name;
      } else {
        EXPECT_EQ(out.Get(name), want) << name;
      }
    };
    check("Access-Control-Allow-Origin", c.allow_origin);
    check("Access-Control-Allow-Methods", c.allow_methods);
    check("Access-Control-Allow-Headers", c.allow_headers);
    check("Vary", c.vary);
    // No case, allowed or refused, may produce Credentials or Max-Age fields.
    EXPECT_FALSE(out.Has("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(out.Has("Access-Control-Max-Age"));
  }
}

// The handler counts its calls, so the counter shows whether the layer let a request through.
TEST(Cors, LayerAnswersPreflightsAndPassesTheRest) {
  int reached = 0;
  Handler h = WithCors([&](ResponseWriter& w, Request&) -> asio::awaitable<void> {
    ++reached;
    w.Header().Add("Vary", "Accept-Encoding");
    w.Write("ok");
    co_return;
  });
  auto pre = MakeRequest("OPTIONS", "/whip/r",
                         MakeHeaders({{"Origin", "o"}, {"Access-Control-Request-Method", "POST"}}));
  // A preflight for an allowed method is answered by the layer itself with 204 and an empty body,
  // and the handler count stays at 0.
  auto wp = test_util::RunHandler(h, pre);
  EXPECT_EQ(wp.Status(), 204);
  EXPECT_EQ(wp.body(), "");
  EXPECT_EQ(reached, 0);

  // A POST carrying only Origin is an actual request, so it reaches the handler once.
  auto actual = MakeRequest("POST", "/whip/r", MakeHeaders({{"Origin", "o"}}));
  auto wa = test_util::RunHandler(h, actual);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(wa.body(), "ok");
  auto vary = wa.headers().Values("Vary");  // the layer's value stays beside the handler's
  // The order shows that the layer adds its Vary before the handler runs, and that Add keeps both
  // values instead of replacing one.
  ASSERT_EQ(vary.size(), 2u);
  EXPECT_EQ(vary[0], "Origin");
  EXPECT_EQ(vary[1], "Accept-Encoding");
}

}  // namespace
}  // namespace http
