#pragma once
// A compact JWT verifier for HMAC-signed tokens (RFC 7519, RFC 7515 HS256/HS384/HS512).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "auth/claims.hpp"
#include "base/error.hpp"

namespace auth {

// Base64url without padding (RFC 4648 section 5). Refuses padding, characters outside the
// alphabet, impossible lengths and non-zero trailing bits, so each text has one decoding.
base::Result<std::string> DecodeBase64URL(std::string_view in);
std::string EncodeBase64URL(std::string_view in);

// Gets the algorithm named by the token header ("HS256", "RS256", "none", ...) and returns the
// verification key, or an error to refuse that algorithm.
using KeyFunc = std::function<base::Result<std::string>(std::string_view alg)>;

struct Token {
  std::string Alg;
  Claims claims;
  bool Valid = false;  // signature and time claims checked
};

// Splits, checks the header, asks keyFunc for the key, verifies the signature in constant time,
// and only then decodes the payload and checks exp (valid while now < exp) and nbf (refused
// while now < nbf), with no leeway.
base::Result<Token> ParseToken(std::string_view token, const KeyFunc& keyFunc, SystemTime now);

}  // namespace auth
