/*
 * Tests auth::ValidateTokenAt against a table of Authorization values at a fixed clock. The table
 * covers header shapes, signatures and algorithms, encoding and JSON types, time claims and token
 * types. Further tests check that ValidateToken reads JWT_SECRET at each call and uses the real
 * clock. Others check that the base64url codec round-trips and refuses non-canonical text. Tokens
 * come from the support helpers rather than the verifier's own encoder, and each EnvVar sets the
 * secret for its test or block.
 */
#include "support/env_var.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "auth/auth.hpp"
#include "auth/jwt.hpp"
#include "auth/support.hpp"

namespace {

using nlohmann::json;
using testsupport::Mint;
using testsupport::SignRaw;

constexpr int64_t kNow = 1'700'000'000;
// The same instant as kNow, passed to ValidateTokenAt so time claims are compared against a fixed
// value.
const auth::SystemTime kNowTime{std::chrono::seconds(kNow)};

using EnvVar = testsupport::EnvVar;

json Service() { return {{"type", "service"}, {"tenantId", "t1"}}; }
// update overwrites members already in j and adds the rest; j is taken by value, so the caller's
// object is not changed.
json With(json j, const json& extra) {
  j.update(extra);
  return j;
}
std::string Bearer(const std::string& token) { return "Bearer " + token; }

std::string TamperSignature(std::string tok) {
  char& c = tok.back();
  // Always changes the last character. In a 43-character HS256 signature the last character
  // carries 4 MAC bits and 2 unused zero bits. So when that character is A, changing it to B
  // touches only an unused bit, and the refusal then rests on the decoder rejecting non-zero
  // trailing bits.
  c = (c == 'A') ? 'B' : 'A';
  return tok;
}

struct Case {
  std::string name;
  std::string authorization;
  std::string want_error;  // exact text; empty for success
  // With error_is_prefix set, want_error need only begin the message.
  bool error_is_prefix = false;
  // Run on the claims returned by a successful case.
  std::function<void(const auth::Claims&)> check = nullptr;
  auth::SystemTime now = kNowTime;
};

TEST(ValidateToken, Table) {
  EnvVar secret("JWT_SECRET", "test-secret");
  // Prefix of every wrapped parse or verification error; cases using it also require a carried
  // cause.
  const std::string invalid = "invalid token: ";
  // Valid HS256 header text, for SignRaw cases that break only the payload or its encoding.
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  // Builds an instant with a millisecond part, for the fractional exp cases: exp kNow + 0.5 passes
  // at kNow + 400 ms and fails at kNow + 500 ms.
  const auto frac = [](int64_t s, int ms) { return auth::SystemTime{std::chrono::seconds(s) + std::chrono::milliseconds(ms)}; };

  // The time cases pin these rules: exp must lie strictly after now, so exp equal to now fails.
  // nbf may equal now, a future iat is accepted, and exp 1e300 still parses and passes. For the
  // header, the scheme must be exactly Bearer followed by one space. A lowercase scheme or a
  // missing token gives malformed authorization header, while Bearer with an empty or space-led
  // token gives an invalid token error.
  const std::vector<Case> cases = {
      {"hs256", Bearer(Mint(With(Service(), {{"roomId", "r"}, {"userId", "u"}}))), "", false,
       [](const auth::Claims& c) {
         EXPECT_EQ(c.Type, "service");
         EXPECT_EQ(c.TenantID, "t1");
         EXPECT_EQ(c.RoomID, "r");
         EXPECT_EQ(c.UserID, "u");
       }},
      {"hs384", Bearer(Mint(Service(), "test-secret", "HS384")), ""},
      {"hs512", Bearer(Mint(Service(), "test-secret", "HS512")), ""},
      {"all claims", Bearer(Mint(json{{"type", "playback"}, {"tenantId", "t"}, {"roomId", "r"}, {"deviceId", "d"},
                                      {"groupId", "g"}, {"iss", "is"}, {"sub", "su"}, {"aud", {"a", "b"}},
                                      {"exp", kNow + 10}, {"nbf", kNow}, {"iat", kNow + 100}, {"jti", "j"}})),
       "", false,
       [](const auth::Claims& c) {
         EXPECT_EQ(c.DeviceID, "d");
         EXPECT_EQ(c.GroupID, "g");
         EXPECT_EQ(c.Issuer, "is");
         EXPECT_EQ(c.Subject, "su");
         EXPECT_EQ(c.Audience, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(c.ExpiresAt, (auth::NumericDate{kNow + 10, 0}));
         // The iat of kNow + 100 lies after now and is kept, not refused.
         EXPECT_EQ(c.IssuedAt, (auth::NumericDate{kNow + 100, 0}));
         EXPECT_EQ(c.ID, "j");
       }},
      {"aud as one text", Bearer(Mint(With(Service(), {{"aud", "x"}}))), "", false,
       [](const auth::Claims& c) { EXPECT_EQ(c.Audience, std::vector<std::string>{"x"}); }},
      {"null members stay empty", Bearer(Mint(With(Service(), {{"roomId", nullptr}, {"exp", nullptr}}))), "", false,
       [](const auth::Claims& c) {
         // A null member reads as absent rather than as a type error.
         EXPECT_EQ(c.RoomID, "");
         EXPECT_FALSE(c.ExpiresAt.has_value());
       }},
      {"unknown members ignored", Bearer(Mint(With(Service(), {{"extra", {{"x", 1}}}}))), ""},
      {"member name in other case", Bearer(Mint(json{{"type", "service"}, {"TENANTID", "upper"}})), "", false,
       [](const auth::Claims& c) { EXPECT_EQ(c.TenantID, "upper"); }},
      {"exact name wins over other case",
       Bearer(Mint(json{{"type", "service"}, {"TenantId", "folded"}, {"tenantId", "exact"}})), "", false,
       [](const auth::Claims& c) { EXPECT_EQ(c.TenantID, "exact"); }},

      // Authorization header shapes.
      {"empty header", "", "missing authorization header"},
      {"lower-case scheme", "bearer " + Mint(Service()), "malformed authorization header"},
      {"scheme alone", "Bearer", "malformed authorization header"},
      {"other scheme", "Basic dXNlcjpwYXNz", "malformed authorization header"},
      {"nothing after Bearer", "Bearer ", invalid, true},
      {"two spaces", "Bearer  " + Mint(Service()), invalid, true},

      // Signatures and algorithms.
      {"wrong secret", Bearer(Mint(Service(), "other-secret")), invalid, true},
      {"tampered signature", Bearer(TamperSignature(Mint(Service()))), invalid, true},
      {"tampered payload",
       Bearer(testsupport::B64URL(hs256) + "." + testsupport::B64URL(With(Service(), {{"tenantId", "t2"}}).dump()) +
              "." + Mint(Service()).substr(Mint(Service()).rfind('.') + 1)),
       invalid, true},
      {"alg none", Bearer(testsupport::B64URL(R"({"alg":"none"})") + "." + testsupport::B64URL(Service().dump()) + "."),
       "invalid token: unexpected signing method: none"},
      {"alg RS256", Bearer(SignRaw(R"({"alg":"RS256"})", Service().dump(), "test-secret", EVP_sha256())),
       "invalid token: unexpected signing method: RS256"},
      {"alg ES256", Bearer(SignRaw(R"({"alg":"ES256"})", Service().dump(), "test-secret", EVP_sha256())),
       "invalid token: unexpected signing method: ES256"},
      {"alg unknown", Bearer(SignRaw(R"({"alg":"HS257"})", Service().dump(), "test-secret", EVP_sha256())), invalid,
       true},
      {"alg missing", Bearer(SignRaw(R"({"typ":"JWT"})", Service().dump(), "test-secret", EVP_sha256())), invalid,
       true},
      {"alg of wrong case", Bearer(SignRaw(R"({"alg":"hs256"})", Service().dump(), "test-secret", EVP_sha256())),
       invalid, true},

      // Encoding and JSON.
      {"two segments", Bearer("abc.def"), invalid, true},
      {"four segments", Bearer(Mint(Service()) + ".x"), invalid, true},
      {"padding in signature", Bearer(Mint(Service()) + "="), invalid, true},
      {"standard base64 character", Bearer([] {
         std::string t = Mint(Service());
         // + belongs only to the standard base64 alphabet, so the URL decoder must refuse it.
         t.back() = '+';
         return t;
       }()),
       invalid, true},
      {"header not JSON", Bearer(SignRaw("not json", Service().dump(), "test-secret", EVP_sha256())), invalid, true},
      {"payload not JSON", Bearer(SignRaw(hs256, "{\"type\":", "test-secret", EVP_sha256())), invalid, true},
      {"payload an array", Bearer(SignRaw(hs256, "[1]", "test-secret", EVP_sha256())), invalid, true},
      {"number for text", Bearer(Mint(With(Service(), {{"tenantId", 5}}))), invalid, true},
      {"number for text in other case", Bearer(Mint(With(Service(), {{"ROOMID", 5}}))), invalid, true},
      {"text for exp", Bearer(Mint(With(Service(), {{"exp", "soon"}}))), invalid, true},
      {"number in aud list", Bearer(Mint(With(Service(), {{"aud", {"a", 1}}}))), invalid, true},

      // Time claims, no leeway.
      {"no exp", Bearer(Mint(Service())), ""},
      {"exp passed", Bearer(Mint(With(Service(), {{"exp", kNow - 1}}))), invalid, true},
      {"exp is now", Bearer(Mint(With(Service(), {{"exp", kNow}}))), invalid, true},
      {"exp ahead", Bearer(Mint(With(Service(), {{"exp", kNow + 1}}))), ""},
      {"fractional exp ahead", Bearer(Mint(With(Service(), {{"exp", kNow + 0.5}}))), "", false, nullptr, frac(kNow, 400)},
      {"fractional exp reached", Bearer(Mint(With(Service(), {{"exp", kNow + 0.5}}))), invalid, true, nullptr,
       frac(kNow, 500)},
      {"nbf ahead", Bearer(Mint(With(Service(), {{"nbf", kNow + 1}}))), invalid, true},
      {"nbf is now", Bearer(Mint(With(Service(), {{"nbf", kNow}}))), ""},
      {"iat ahead", Bearer(Mint(With(Service(), {{"iat", kNow + 3600}}))), ""},
      {"huge exp", Bearer(Mint(With(Service(), {{"exp", 1e300}}))), ""},

      // Token types.
      {"publish", Bearer(Mint({{"type", "publish"}})), ""},
      {"playback", Bearer(Mint({{"type", "playback"}})), ""},
      {"type in capitals", Bearer(Mint({{"type", "Service"}})), R"(invalid token type: "Service")"},
      {"no type", Bearer(Mint({{"tenantId", "t"}})), R"(invalid token type: "")"},
      {"type quoted with escapes", Bearer(Mint({{"type", "a\"b\\\n\x01"}})), R"(invalid token type: "a\"b\\\n\x01")"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole header text, scheme included, is passed in.
    auto got = auth::ValidateTokenAt(c.authorization, c.now);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      if (c.check) c.check(*got);
    } else if (c.error_is_prefix) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Message().starts_with(c.want_error)) << got.error().Message();
      // Wrapped errors must append the cause's text after the prefix and keep the cause itself.
      EXPECT_GT(got.error().Message().size(), c.want_error.size()) << "the cause is carried";
      EXPECT_NE(got.error().Cause(), nullptr);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want_error);
    }
  }
}

// An unset and an empty variable give the same error. A token signed with first passes only while
// the variable holds first, so the secret is not cached between calls.
TEST(ValidateToken, SecretIsReadAtEveryCall) {
  const std::string token = Bearer(Mint(Service(), "first"));
  {
    EnvVar unset("JWT_SECRET", nullptr);
    auto got = auth::ValidateToken(token);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "JWT_SECRET not configured");
  }
  {
    EnvVar empty("JWT_SECRET", "");
    auto got = auth::ValidateToken(token);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "JWT_SECRET not configured");
  }
  {
    EnvVar first("JWT_SECRET", "first");
    EXPECT_TRUE(auth::ValidateToken(token));
  }
  {
    EnvVar second("JWT_SECRET", "second");
    EXPECT_FALSE(auth::ValidateToken(token));
  }
}

TEST(ValidateToken, UsesTheCurrentTime) {
  EnvVar secret("JWT_SECRET", "test-secret");
  // Expiries an hour either side of the real clock keep the outcome stable however long the run
  // takes.
  const int64_t now = testsupport::NowSeconds();
  EXPECT_TRUE(auth::ValidateToken(Bearer(Mint(With(Service(), {{"exp", now + 3600}})))));
  EXPECT_FALSE(auth::ValidateToken(Bearer(Mint(With(Service(), {{"exp", now - 3600}})))));
}

TEST(Base64URL, RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 6 cover each remainder modulo 3 at least twice, and the 4-byte string adds 0x00
  // and bytes above 0x7f.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xff\xfe\x00\x01", 4)}) {
    const std::string enc = auth::EncodeBase64URL(s);
    EXPECT_EQ(enc, testsupport::B64URL(s));
    auto dec = auth::DecodeBase64URL(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(*dec, s);
  }
  // Refused inputs: padding; a lone character, which holds no whole byte; and non-zero trailing
  // bits, as in Zh, where h is 100001 and its low four bits 0001 must be zero when two characters
  // carry one byte. Also refused: the standard characters + and /, a space and a newline.
  for (const char* bad : {"Zg=", "Zg==", "Z", "Zh", "Zm9+", "Zm9/", "Zm 9", "Zm9v\n"}) {
    EXPECT_FALSE(auth::DecodeBase64URL(bad)) << bad;
  }
}

}  // namespace
