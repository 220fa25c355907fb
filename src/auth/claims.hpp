#pragma once
// The claims a bearer token carries, and how they are read from a token's payload.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace auth {

using SystemTime = std::chrono::system_clock::time_point;

// Seconds since the epoch, kept exactly as the token states them (integer or fractional);
// fractions finer than a nanosecond are dropped.
struct NumericDate {
  int64_t seconds = 0;
  uint32_t nanos = 0;  // 0..999'999'999

  static NumericDate FromTime(SystemTime t);
  friend auto operator<=>(const NumericDate&, const NumericDate&) = default;
};

// The claims of RFC 7519 that tokens may carry. Only exp and nbf are checked.
struct RegisteredClaims {
  std::string Issuer;                 // "iss"
  std::string Subject;                // "sub"
  std::vector<std::string> Audience;  // "aud": one text or a list of texts
  std::optional<NumericDate> ExpiresAt;  // "exp"
  std::optional<NumericDate> NotBefore;  // "nbf"
  std::optional<NumericDate> IssuedAt;   // "iat"
  std::string ID;                     // "jti"

  // What the verifier reads.
  const std::optional<NumericDate>& GetExpirationTime() const { return ExpiresAt; }
  const std::optional<NumericDate>& GetNotBefore() const { return NotBefore; }
  const std::optional<NumericDate>& GetIssuedAt() const { return IssuedAt; }
  const std::string& GetIssuer() const { return Issuer; }
  const std::string& GetSubject() const { return Subject; }
  const std::vector<std::string>& GetAudience() const { return Audience; }
};

struct Claims : RegisteredClaims {
  std::string Type;      // "service", "publish" or "playback"
  std::string TenantID;  // "tenantId"
  std::string RoomID;    // "roomId"
  std::string UserID;    // "userId"
  std::string DeviceID;  // "deviceId"
  std::string GroupID;   // "groupId"
};

// Reads a payload (a JSON object) into Claims. Each member name is matched to a claim exactly,
// or without regard to case when no claim has exactly that name; unknown members are ignored,
// null leaves a claim empty, and a member of the wrong JSON type is an error.
base::Result<Claims> DecodeClaims(std::string_view payload_json);

}  // namespace auth
