#include <memory>
#include <utility>

#include "auth/middleware.hpp"
#include "logging/logger.hpp"

namespace auth {
namespace {

constexpr std::string_view kEvent = "auth.service.failed";
constexpr std::string_view kMessage = "Service authentication failed";

http::asio::awaitable<void> guard(std::shared_ptr<const http::Handler> next, http::ResponseWriter& w,
                            http::Request& r) {
  if (r.method == "OPTIONS") {
    co_await (*next)(w, r);
    co_return;
  }
  // The reason is logged, never the validation error: it may quote parts of the token.
  auto claims = ValidateToken(r.headers.Get("Authorization"));
  if (!claims) {
    logging::Warn(r.ctx, kEvent, kMessage, {{"reason", "invalid_token"}});
    http::WriteError(w, "Unauthorized", 401);
    co_return;
  }
  if (claims->Type != "service") {
    logging::Warn(r.ctx, kEvent, kMessage, {{"reason", "wrong_token_type"}, {"tokenType", claims->Type}});
    http::WriteError(w, "Unauthorized", 401);
    co_return;
  }
  if (claims->TenantID.empty()) {
    logging::Warn(r.ctx, kEvent, kMessage, {{"reason", "missing_tenant_id"}});
    http::WriteError(w, "token missing tenantId", 401);
    co_return;
  }
  // The claims go to the inner handlers only; the outer layers keep seeing the request as
  // they passed it on.
  base::RequestContext outer = r.ctx;
  r.ctx = WithClaims(outer, std::move(*claims));
  co_await (*next)(w, r);
  r.ctx = std::move(outer);
}

}  // namespace

http::Handler ServiceJWTMiddleware(http::Handler next) {
  // Shared so that a running request keeps the inner handler alive on its own.
  auto inner = std::make_shared<const http::Handler>(std::move(next));
  return [inner](http::ResponseWriter& w, http::Request& r) { return guard(inner, w, r); };
}

}  // namespace auth
