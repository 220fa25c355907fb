#pragma once
// The guard of the control API.
#include "auth/auth.hpp"
#include "http/handler.hpp"

namespace auth {

// Lets OPTIONS through; otherwise requires a valid "service" token with a tenant id and hands
// the request on with its claims in the context.
http::Handler ServiceJWTMiddleware(http::Handler next);

}  // namespace auth
