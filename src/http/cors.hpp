#pragma once
// The CORS layer around the whole router: every origin, the methods GET, POST, PUT, DELETE
// and OPTIONS, every request header, no credentials, no max-age. Preflights are answered here
// (204) and never reach the router.
#include "http/handler.hpp"

namespace http {

// Adds the CORS response headers for this request to `out`. Returns true when the request is
// a preflight, which the caller answers with 204 and no body.
bool ApplyCors(const Request& req, Headers& out);

Handler WithCors(Handler next);

}  // namespace http
