/*
 * Turns a JWT payload's JSON into Claims and converts clock times into the same
 * seconds-and-nanoseconds form so that the two can be compared. DecodeClaims parses without
 * exceptions, then fills each text claim, the audience and the three dates through one lookup
 * helper, FindMember, and stops at the first malformed member. Absent or null members leave the
 * default value, and the date readers saturate out-of-range numbers instead of overflowing.
 */
#include "auth/claims.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "http/handler.hpp"

namespace auth {
namespace {

using json = nlohmann::json;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

base::Error Malformed(std::string_view name, std::string_view want) {
  return base::Error("claim \"" + std::string(name) + "\" is not " + std::string(want), "malformed");
}

// The member for a claim: the one named exactly so, else the first whose name differs only in
// case. Null counts as absent.
const json* FindMember(const json& obj, std::string_view name) {
  // An exact match wins, and when that member is null the claim counts as absent without trying
  // other casings. nlohmann::json objects iterate in key order, so with "TYPE" and "Type" present
  // but no "type", "TYPE" is chosen because it sorts first.
  const json* found = nullptr;
  if (auto it = obj.find(name); it != obj.end()) {
    found = &*it;
  } else {
    for (auto it2 = obj.begin(); it2 != obj.end(); ++it2) {
      if (http::EqualsIgnoreCase(it2.key(), name)) {
        found = &*it2;
        break;
      }
    }
  }
  return (found != nullptr && !found->is_null()) ? found : nullptr;
}

base::Status ReadText(const json& obj, std::string_view name, std::string& out) {
  const json* v = FindMember(obj, name);
  if (v == nullptr) return {};
  if (!v->is_string()) return std::unexpected(Malformed(name, "a string"));
  out = v->get_ref<const std::string&>();
  return {};
}

// A single string becomes a one-element list; an array must hold only strings, and the first
// non-string ends the read with an error.
base::Status ReadAudience(const json& obj, std::vector<std::string>& out) {
  const json* v = FindMember(obj, "aud");
  if (v == nullptr) return {};
  if (v->is_string()) {
    out.push_back(v->get_ref<const std::string&>());
    return {};
  }
  if (!v->is_array()) return std::unexpected(Malformed("aud", "a string or an array of strings"));
  for (const auto& e : *v) {
    if (!e.is_string()) return std::unexpected(Malformed("aud", "a string or an array of strings"));
    out.push_back(e.get_ref<const std::string&>());
  }
  return {};
}

// Splits into floor seconds and a non-negative fraction, so -1.5 becomes seconds -2 and nanos
// 500000000.
NumericDate FromDouble(double s) {
  // Saturate rather than overflow: such dates are "never" or "always" for any real clock.
  constexpr double kMax = 9.2e18;
  // kMax lies just under the int64 limit of about 9.22e18, so the casts below stay in range.
  if (s >= kMax) return {std::numeric_limits<int64_t>::max(), 0};
  if (s <= -kMax) return {std::numeric_limits<int64_t>::min(), 0};
  double whole = std::floor(s);
  auto nanos = static_cast<int64_t>(std::floor((s - whole) * 1e9));
  auto secs = static_cast<int64_t>(whole);
  if (nanos >= kNanosPerSecond) {  // rounding at the top of the range
    nanos -= kNanosPerSecond;
    ++secs;
  }
  return {secs, static_cast<uint32_t>(nanos)};
}

base::Status ReadDate(const json& obj, std::string_view name, std::optional<NumericDate>& out) {
  const json* v = FindMember(obj, name);
  if (v == nullptr) return {};
  // Unsigned is tested first because nlohmann reports non-negative integers as both unsigned and
  // integer; values above the int64 maximum clamp to it. Booleans and strings fall to the error
  // branch.
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    const auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    out = NumericDate{static_cast<int64_t>(u > max ? max : u), 0};
  } else if (v->is_number_integer()) {
    out = NumericDate{v->get<int64_t>(), 0};
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::unexpected(Malformed(name, "a finite number"));
    out = FromDouble(d);
  } else {
    return std::unexpected(Malformed(name, "a number"));
  }
  return {};
}

}  // namespace

NumericDate NumericDate::FromTime(SystemTime t) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Division truncates toward zero, so -1 ns gives s 0 and frac -1, which the step below turns
  // into -1 s plus 999999999 ns.
  int64_t s = ns / kNanosPerSecond;
  int64_t frac = ns % kNanosPerSecond;
  if (frac < 0) {
    frac += kNanosPerSecond;
    --s;
  }
  return {s, static_cast<uint32_t>(frac)};
}

base::Result<Claims> DecodeClaims(std::string_view payload_json) {
  const json obj = json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (obj.is_discarded()) return base::Fail("payload is not valid JSON", "malformed");
  if (!obj.is_object()) return base::Fail("payload is not a JSON object", "malformed");

  Claims c;
  const std::pair<std::string_view, std::string*> texts[] = {
      {"type", &c.Type},         {"tenantId", &c.TenantID}, {"roomId", &c.RoomID},
      {"userId", &c.UserID},     {"deviceId", &c.DeviceID}, {"groupId", &c.GroupID},
      {"iss", &c.Issuer},        {"sub", &c.Subject},       {"jti", &c.ID},
  };
  for (const auto& [name, field] : texts) {
    if (auto st = ReadText(obj, name, *field); !st) return std::unexpected(st.error());
  }
  // Text claims are read first, then aud, then the dates; a failure returns at once and the partly
  // filled Claims is dropped.
  if (auto st = ReadAudience(obj, c.Audience); !st) return std::unexpected(st.error());
  const std::pair<std::string_view, std::optional<NumericDate>*> dates[] = {
      {"exp", &c.ExpiresAt}, {"nbf", &c.NotBefore}, {"iat", &c.IssuedAt}};
  for (const auto& [name, field] : dates) {
    if (auto st = ReadDate(obj, name, *field); !st) return std::unexpected(st.error());
  }
  return c;
}

}  // namespace auth
