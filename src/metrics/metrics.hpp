#pragma once
// The service's own metrics, registered in the default registry at process start.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/handler.hpp"
#include "metrics/registry.hpp"

namespace metrics {

// Registers the service's metrics and the process metrics in the default registry. Call once at
// start-up, before serving; an error (a name clash) must stop the process. Later calls return
// the first result.
base::Status Init();

// "ostrel_streaming_active_sessions": rooms held by the registry.
Gauge& ActiveSessions();
// "ostrel_streaming_connection_attempts_total" {protocol="whip"|"whep", outcome="success"|"failure"}.
void IncConnectionAttempt(std::string_view protocol, std::string_view outcome);

// "2xx" for 204 and so on; a code below 100 gives "0xx".
std::string statusClass(int status);

// Counts each routed request and its duration by method, route template and status class.
http::Handler Middleware(http::Handler next);

// GET /metrics: the default registry in the Prometheus text format.
http::Handler ExpositionHandler();

}  // namespace metrics
