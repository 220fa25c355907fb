/*
 * Wraps a handler so that each request except "/health" logs one line when it finishes. serve
 * times the inner call, sees the status through statusRecorder, and logs with the context copied
 * before the call.
 */
#include "logging/httplog.hpp"

#include <memory>
#include <utility>

#include "logging/logger.hpp"

namespace logging {
namespace {

http::asio::awaitable<void> serve(std::shared_ptr<const http::Handler> next, http::ResponseWriter& w,
                                  http::Request& r) {
  if (r.path == "/health") {
    // Health checks skip both the timing and the recorder.
    co_await (*next)(w, r);
    co_return;
  }
  // Inner layers may add claims to the request's context; the line uses the one we were given.
  const base::RequestContext ctx = r.ctx;
  const auto start = std::chrono::steady_clock::now();
  // The inner handler writes through rec.
  statusRecorder rec(w);
  co_await (*next)(rec, r);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  Info(ctx, "http.request.completed", "HTTP request completed",
       {{"method", r.method},
        {"route", RouteTemplate(r)},
        {"statusCode", rec.status},
        {"durationMs", durationMs(elapsed)}});
}

}  // namespace

std::string RouteTemplate(const http::Request& r) {
  return r.route_template.empty() ? r.path : r.route_template;
}

int64_t durationMs(std::chrono::nanoseconds elapsed) {
  // Truncates: 1.9 ms logs as 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

http::Handler HTTPMiddleware(http::Handler next) {
  // Shared ownership keeps the handler alive inside every suspended serve frame, even after the
  // returned lambda is gone.
  auto shared = std::make_shared<const http::Handler>(std::move(next));
  return [shared](http::ResponseWriter& w, http::Request& r) { return serve(shared, w, r); };
}

}  // namespace logging
