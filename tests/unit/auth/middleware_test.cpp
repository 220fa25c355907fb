/*
 * Checks auth::ServiceJWTMiddleware case by case, and the claims context helpers. Each case sends
 * one request through the middleware wrapped around Inner. The request carries request ID req-1 in
 * its context and may carry an Authorization header. The case runs to completion on its own
 * io_context. It then compares the status, body and headers, whether Inner ran and what claims it
 * saw, and the WARN lines logged under auth.service.failed. A fresh LogCapture for each case keeps
 * each case's log lines apart.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/middleware.hpp"
#include "auth/support.hpp"
#include "reqid/reqid.hpp"

namespace {

using nlohmann::json;
using testsupport::Mint;

// Wrapped handler: counts its calls, copies any claims found in the request context, and answers
// 204 with no body.
struct Inner {
  int calls = 0;
  std::optional<auth::Claims> seen;

  http::Handler handler() {
    // The lambda holds this, so Inner must outlive the handler; in the loop both live for exactly
    // one iteration.
    return [this](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
      ++calls;
      if (const auth::Claims* c = auth::ClaimsFromContext(r.ctx)) seen = *c;
      w.WriteHeader(204);
      co_return;
    };
  }
};

struct Case {
  std::string name;
  std::string method;
  std::optional<std::string> authorization;
  int want_status;
  std::string want_body;        // for refusals
  // Dereferenced only for 401 cases, so each of those cases must set it.
  std::optional<json> want_meta;  // the "meta" of the WARN line, when one is expected
};

TEST(ServiceJWTMiddleware, Table) {
  // The secret matches Mint's default, so only tokens minted with another secret fail on their
  // signature; the variable stays set after the test ends.
  setenv("JWT_SECRET", "test-secret", 1);
  const std::vector<Case> cases = {
      {"service token passes", "POST", "Bearer " + Mint({{"type", "service"}, {"tenantId", "t1"}}), 204, "",
       std::nullopt},
      {"OPTIONS without token", "OPTIONS", std::nullopt, 204, "", std::nullopt},
      {"no header", "POST", std::nullopt, 401, "Unauthorized\n", json{{"reason", "invalid_token"}}},
      {"bad signature", "GET", "Bearer " + Mint({{"type", "service"}, {"tenantId", "t1"}}, "nope"), 401,
       "Unauthorized\n", json{{"reason", "invalid_token"}}},
      {"publish token", "POST", "Bearer " + Mint({{"type", "publish"}, {"tenantId", "t1"}}), 401, "Unauthorized\n",
       json{{"reason", "wrong_token_type"}, {"tokenType", "publish"}}},
      {"playback token", "GET", "Bearer " + Mint({{"type", "playback"}, {"tenantId", "t1"}}), 401, "Unauthorized\n",
       json{{"reason", "wrong_token_type"}, {"tokenType", "playback"}}},
      {"service token without tenant", "POST", "Bearer " + Mint({{"type", "service"}}), 401,
       "token missing tenantId\n", json{{"reason", "missing_tenant_id"}}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture logs;
    Inner inner;
    http::Handler h = auth::ServiceJWTMiddleware(inner.handler());
    http::Request req;
    req.method = c.method;
    req.path = "/api/v1/stream/status";
    req.ctx = reqid::WithRequestID({}, "req-1");
    if (c.authorization) req.headers.Set("Authorization", *c.authorization);
    // A refusal must not carry a length set before the guard ran.
    auto w = [&] {
      http::BufferedResponseWriter bw;
      // Set before the guard runs; every refusal must drop it, which the 401 branch checks.
      bw.Header().Set("Content-Length", "99");
      boost::asio::io_context io;
      boost::asio::co_spawn(io, h(bw, req), boost::asio::detached);
      // run returns once no work is left, which here is when the spawned handler coroutine has
      // finished.
      io.run();
      return bw;
    }();

    EXPECT_EQ(w.Status(), c.want_status);
    const auto lines = logs.Events("auth.service.failed");
    if (c.want_status == 401) {
      EXPECT_EQ(inner.calls, 0);
      EXPECT_EQ(w.body(), c.want_body);
      EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.headers().Get("X-Content-Type-Options"), "nosniff");
      EXPECT_FALSE(w.headers().Has("Content-Length"));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0]["level"], "WARN");
      EXPECT_EQ(lines[0]["message"], "Service authentication failed");
      EXPECT_EQ(lines[0]["requestId"], "req-1");
      EXPECT_EQ(lines[0]["meta"], *c.want_meta);
      EXPECT_FALSE(lines[0].contains("error")) << "the validation error is not logged";
    } else {
      EXPECT_EQ(inner.calls, 1);
      EXPECT_TRUE(lines.empty());
    }
    // OPTIONS reaches Inner without a token and without any claims.
    if (c.method == "OPTIONS") {
      EXPECT_FALSE(inner.seen.has_value());
    }
    // After a successful call the claims reached Inner with tenant t1, while req.ctx still holds
    // no claims and keeps its request ID.
    if (c.want_status == 204 && c.method != "OPTIONS") {
      ASSERT_TRUE(inner.seen.has_value());
      EXPECT_EQ(inner.seen->TenantID, "t1");
      // Outer layers keep the context they passed in.
      EXPECT_EQ(auth::ClaimsFromContext(req.ctx), nullptr);
      EXPECT_EQ(reqid::RequestIDFromContext(req.ctx), "req-1");
    }
  }
}

// WithClaims returns a new context carrying the claims; the context passed in still has none
// afterwards.
TEST(ClaimsContext, StoresAndReadsBack) {
  base::RequestContext empty;
  EXPECT_EQ(auth::ClaimsFromContext(empty), nullptr);
  auth::Claims c;
  c.TenantID = "t9";
  const auto ctx = auth::WithClaims(empty, c);
  ASSERT_NE(auth::ClaimsFromContext(ctx), nullptr);
  EXPECT_EQ(auth::ClaimsFromContext(ctx)->TenantID, "t9");
  EXPECT_EQ(auth::ClaimsFromContext(empty), nullptr) << "the original context is unchanged";
}

}  // namespace
