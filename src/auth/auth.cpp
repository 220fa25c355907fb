/*
 * Checks an Authorization header carrying a bearer JWT and moves its claims in and out of a
 * request context. ValidateTokenAt strips the prefix, reads the secret from the environment, and
 * hands the token to ParseToken with a key function that yields the secret only for HMAC
 * algorithms; ValidateToken supplies the current clock.
 */
#include "auth/auth.hpp"

#include <utility>

#include "auth/jwt.hpp"
#include "auth/quote.hpp"
#include "base/env.hpp"

namespace auth {
namespace {

constexpr std::string_view kBearer = "Bearer ";

// Any other algorithm, "none" included, gets an error here, so ParseToken refuses it before
// computing any signature.
base::Result<std::string> HmacKeyFor(std::string_view alg, const std::string& secret) {
  if (alg == "HS256" || alg == "HS384" || alg == "HS512") return secret;
  return base::Fail("unexpected signing method: " + std::string(alg), "signing_method");
}

}  // namespace

base::Result<Claims> ValidateTokenAt(std::string_view authorization, SystemTime now) {
  if (authorization.empty()) return base::Fail("missing authorization header", "auth");
  // The prefix match is case-sensitive and wants exactly one space, so "bearer x" is refused.
  if (!authorization.starts_with(kBearer)) return base::Fail("malformed authorization header", "auth");
  const std::string_view token = authorization.substr(kBearer.size());

  const std::string secret = base::GetEnv("JWT_SECRET");
  if (secret.empty()) return base::Fail("JWT_SECRET not configured", "auth");

  auto parsed = ParseToken(
      token, [&secret](std::string_view alg) { return HmacKeyFor(alg, secret); }, now);
  if (!parsed) return std::unexpected(base::Error::Wrap("invalid token: ", parsed.error(), "auth"));
  if (!parsed->Valid) return base::Fail("invalid token claims", "auth");

  const std::string& type = parsed->claims.Type;
  // Only these three types pass; quote escapes a refused type so that control characters from the
  // token appear escaped in the message.
  if (type != "publish" && type != "service" && type != "playback") {
    return base::Fail("invalid token type: " + quote(type), "auth");
  }
  return std::move(parsed->claims);
}

base::Result<Claims> ValidateToken(std::string_view authorization) {
  return ValidateTokenAt(authorization, std::chrono::system_clock::now());
}

base::RequestContext WithClaims(const base::RequestContext& ctx, Claims claims) {
  return ctx.With(kClaimsKey, std::move(claims));
}

const Claims* ClaimsFromContext(const base::RequestContext& ctx) { return ctx.Get<Claims>(kClaimsKey); }

}  // namespace auth
