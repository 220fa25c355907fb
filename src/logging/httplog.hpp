#pragma once
// The request log: one line per routed request with its route template, status and duration.
#include <chrono>
#include <cstdint>
#include <string>

#include "http/handler.hpp"

namespace logging {

// Records the status a handler answers with: 200 until a code is set. A code set after the
// header has gone out is passed on but not recorded, since the client never sees it.
class statusRecorder final : public http::ResponseWriterWrapper {
 public:
  explicit statusRecorder(http::ResponseWriter& inner) : ResponseWriterWrapper(inner) {}

  void WriteHeader(int code) override {
    if (!inner_.HeaderWritten()) status = code;
    inner_.WriteHeader(code);
  }

  int status = 200;
};

// The matched route's template ("/whip/{roomId}", "/" for static files), else the URL path.
std::string RouteTemplate(const http::Request& r);

// Whole milliseconds, fractions dropped.
int64_t durationMs(std::chrono::nanoseconds elapsed);

// Logs "http.request.completed" after the next handler returns; "/health" is not logged.
http::Handler HTTPMiddleware(http::Handler next);

}  // namespace logging
