#pragma once
// Request identifiers: the caller's X-Request-Id when it has an accepted form, else a fresh one.
#include <string>
#include <string_view>

#include "base/request_context.hpp"
#include "http/handler.hpp"

namespace reqid {

inline constexpr base::ContextKey kRequestIdKey{"requestId"};

// Accepts a version-4 UUID (any case) or a 26-character ULID-style text; at most 100 bytes.
bool IsValid(std::string_view id);
// A fresh random version-4 UUID, lower case.
std::string New();
base::RequestContext WithRequestID(const base::RequestContext& ctx, std::string id);
// The stored identifier, or "" when there is none.
std::string RequestIDFromContext(const base::RequestContext& ctx);

http::Handler Middleware(http::Handler next);

}  // namespace reqid
