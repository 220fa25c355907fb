/*
 * Decides the CORS response headers for a request. WithCors calls ApplyCors on the response
 * headers before the wrapped handler runs, and its result chooses between a bare 204 and calling
 * that handler.
 */
#include "http/cors.hpp"

#include <array>

namespace http {
namespace {

bool MethodAllowed(std::string_view method) {
  // Method names compare exactly, so a lowercase "get" is not allowed.
  static constexpr std::array<std::string_view, 5> kAllowed = {"GET", "POST", "PUT", "DELETE",
                                                               "OPTIONS"};
  for (auto m : kAllowed) {
    if (m == method) return true;
  }
  return false;
}

// Empty field values are skipped: the fields "x-a", "" and "x-b" join to "x-a, x-b".
std::string JoinValues(const Headers& h, std::string_view name) {
  std::string out;
  for (auto v : h.Values(name)) {
    if (v.empty()) continue;
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// An already finished awaitable, so the WithCors lambda can return one without being a coroutine
// itself.
asio::awaitable<void> Done() { co_return; }

}  // namespace

bool ApplyCors(const Request& req, Headers& out) {
  const Headers& in = req.headers;
  std::string_view requested_method = in.Get("Access-Control-Request-Method");
  bool has_origin = !in.Get("Origin").empty();  // an empty Origin names no origin
  // Every preflight returns true, even with no Origin or a disallowed method; in that case only
  // Vary is added, and the 204 carries no Allow headers.
  if (req.method == "OPTIONS" && !requested_method.empty()) {
    out.Add("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    if (has_origin && MethodAllowed(requested_method)) {
      out.Set("Access-Control-Allow-Origin", "*");
      out.Set("Access-Control-Allow-Methods", requested_method);
      std::string requested_headers = JoinValues(in, "Access-Control-Request-Headers");
      if (!requested_headers.empty()) out.Set("Access-Control-Allow-Headers", requested_headers);
    }
    return true;
  }
  out.Add("Vary", "Origin");
  if (has_origin && MethodAllowed(req.method)) out.Set("Access-Control-Allow-Origin", "*");
  return false;
}

// Not a coroutine itself: the decision is taken at once and no frame refers to this lambda.
Handler WithCors(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& req) -> asio::awaitable<void> {
    if (ApplyCors(req, w.Header())) {
      w.WriteHeader(204);
      return Done();
    }
    return next(w, req);
  };
}

}  // namespace http
