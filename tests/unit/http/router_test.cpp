/*
 * Tests the Router: ordered route matching by path template and method, path variables, route
 * groups with their own middleware, and a catch-all prefix. Named handlers echo their name, the
 * matched route template and the path variables. Tag middleware appends to an X-Trace header
 * before calling the next handler. Together they show which route answered and which middleware
 * ran, in what order. Further tests cover Lookup, redirects for unclean paths, 404 when nothing
 * matches, and that AsHandler captures the table as it stands when called.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "run_handler.hpp"

namespace http {
namespace {

using test_util::MakeRequest;
using test_util::RunHandler;

// Answers with its own name and the request's route template and path variables.
Handler Named(std::string name) {
  // Path variables are appended in the map's iteration order, which the expected bodies such as
  // "a=1 b=2" rely on.
  return [name](ResponseWriter& w, Request& req) -> asio::awaitable<void> {
    std::string body = name + " " + req.route_template;
    for (const auto& [k, v] : req.path_vars) body += " " + k + "=" + v;
    w.Write(body);
    co_return;
  };
}

// Appends its tag to the "X-Trace" response header, around the next handler.
Middleware Tag(std::string tag) {
  // The tag is appended before next runs, so the outermost middleware's tag comes first; the route
  // template it records is already set when middleware runs.
  return [tag](Handler next) -> Handler {
    return [tag, next](ResponseWriter& w, Request& req) -> asio::awaitable<void> {
      std::string trace(w.Header().Get("X-Trace"));
      w.Header().Set("X-Trace", trace + tag + "(" + req.route_template + ")>");
      co_await next(w, req);
    };
  };
}

// The shape of the service's table: plain routes, a guarded group, a catch-all.
Router ServiceLikeRouter() {
  Router r;
  // Registration order is call order: outer wraps inner.
  r.Use(Tag("outer"));
  r.Use(Tag("inner"));
  r.Handle("/health", {"GET"}, Named("health"));
  // The group prefixes its routes with /api/v1, and its guard middleware runs only when one of its
  // routes matches.
  auto api = r.Group("/api/v1");
  api.Use(Tag("guard"));
  api.Handle("/stream/start", {"POST", "OPTIONS"}, Named("start"));
  api.Handle("/stream/stop/{roomId}", {"POST", "OPTIONS"}, Named("stop"));
  r.Handle("/whip/{roomId}", {"POST", "OPTIONS"}, Named("whip"));
  // An empty method list accepts any method, as the PATCH case shows.
  r.Handle("/any/{a}/{b}", {}, Named("any"));
  // The catch-all comes last, so it answers only when no earlier route matches both path and
  // method.
  r.PathPrefix("/", Named("static"));
  return r;
}

TEST(Router, MatchesInOrderWithMethodFallThrough) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    const char* trace;
  } cases[] = {
      {"GET", "/health", "health /health", "outer(/health)>inner(/health)>"},
      {"POST", "/health", "static /", "outer(/)>inner(/)>"},  // not 405
      {"POST", "/api/v1/stream/start", "start /api/v1/stream/start",
       "outer(/api/v1/stream/start)>inner(/api/v1/stream/start)>guard(/api/v1/stream/start)>"},
      {"GET", "/api/v1/stream/start", "static /", "outer(/)>inner(/)>"},  // no guard
      {"OPTIONS", "/api/v1/stream/stop/r-1", "stop /api/v1/stream/stop/{roomId} roomId=r-1",
       nullptr},
      {"POST", "/api/v1/stream/stop/", "static /", nullptr},  // empty segment is no variable
      {"POST", "/api/v1/stream/stop/a/b", "static /", nullptr},
      {"POST", "/whip/a%20b%3Fc", "whip /whip/{roomId} roomId=a b?c", nullptr},  // decoded
      {"post", "/whip/x", "static /", nullptr},  // methods are case-sensitive
      {"PATCH", "/any/1/2", "any /any/{a}/{b} a=1 b=2", nullptr},
      {"GET", "/health/", "static /", nullptr},
      {"GET", "/healthz", "static /", nullptr},
      {"GET", "/", "static /", nullptr},
  };
  // The catch-all makes every case answer 200; the body shows which route matched.
  Handler h = ServiceLikeRouter().AsHandler();
  for (const auto& c : cases) {
    auto req = MakeRequest(c.method, c.target);
    auto w = RunHandler(h, req);
    EXPECT_EQ(w.Status(), 200) << c.method << " " << c.target;
    EXPECT_EQ(w.body(), c.body) << c.method << " " << c.target;
    // Only some cases check the trace; a null entry skips it.
    if (c.trace) {
      EXPECT_EQ(w.headers().Get("X-Trace"), c.trace) << c.target;
    }
  }
}

TEST(Router, LookupReportsTemplateAndVariables) {
  Router r = ServiceLikeRouter();
  // Lookup returns an optional-like match holding the template and the variables, without running
  // a handler.
  auto m = r.Lookup("POST", "/whip/room-7");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->route_template, "/whip/{roomId}");
  EXPECT_EQ(m->path_vars.at("roomId"), "room-7");
  // Any method and path falls to the "/" prefix route.
  EXPECT_EQ(r.Lookup("DELETE", "/x/y")->route_template, "/");
}

// Unclean paths get a 301 to the cleaned path with the query kept. For example, "/%2e%2e/a%20b"
// decodes to "/../a b", cleans to "/a b", and is escaped again to "/a%20b".
TEST(Router, CleansPathWithRedirect) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/a/../b", "/b"},
      {"//x", "/x"},
      {"/a/./b", "/a/b"},
      {"/..", "/"},
      {"/a/../health?x=1", "/health?x=1"},
      {"/%2e%2e/a%20b", "/a%20b"},  // decoded, cleaned, escaped again
  };
  bool reached = false;
  Router r;
  r.PathPrefix("/", [&](ResponseWriter&, Request&) -> asio::awaitable<void> {
    reached = true;
    co_return;
  });
  Handler h = r.AsHandler();
  for (const auto& c : cases) {
    auto req = MakeRequest("GET", c.target);
    auto w = RunHandler(h, req);
    EXPECT_EQ(w.Status(), 301) << c.target;
    EXPECT_EQ(w.headers().Get("Location"), c.location) << c.target;
  }
  // No redirect case may reach the catch-all handler.
  EXPECT_FALSE(reached);
}

// With no catch-all, a path that matches under another method gives 404, not 405.
TEST(Router, NoRouteIs404) {
  Router r;
  r.Handle("/only", {"GET"}, Named("only"));
  Handler h = r.AsHandler();
  auto req = MakeRequest("POST", "/only");
  EXPECT_EQ(RunHandler(h, req).Status(), 404);
}

// A handler built by AsHandler does not see middleware or routes added afterwards.
TEST(Router, HandlerIsFrozenWhenBuilt) {
  Router r;
  r.Handle("/a", {}, Named("a"));
  Handler h = r.AsHandler();
  r.Use(Tag("late"));
  r.Handle("/b", {}, Named("b"));
  auto a = MakeRequest("GET", "/a");
  auto wa = RunHandler(h, a);
  EXPECT_EQ(wa.body(), "a /a");
  EXPECT_FALSE(wa.headers().Has("X-Trace"));
  auto b = MakeRequest("GET", "/b");
  EXPECT_EQ(RunHandler(h, b).Status(), 404);
}

}  // namespace
}  // namespace http
