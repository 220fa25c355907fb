#pragma once
// Bearer-token validation and the claims a request carries.
#include <string_view>

#include "auth/claims.hpp"
#include "base/error.hpp"
#include "base/request_context.hpp"

namespace auth {

inline constexpr base::ContextKey kClaimsKey{"claims"};

// Validates "Bearer <jwt>" against JWT_SECRET (read at every call) and returns the claims of a
// token of a known type.
base::Result<Claims> ValidateToken(std::string_view authorization);
// The same at a given instant.
base::Result<Claims> ValidateTokenAt(std::string_view authorization, SystemTime now);

base::RequestContext WithClaims(const base::RequestContext& ctx, Claims claims);
// The claims stored in the context, or null.
const Claims* ClaimsFromContext(const base::RequestContext& ctx);

}  // namespace auth
