/*
 * Verifies HMAC-signed compact JWTs and provides the unpadded base64url codec they use. ParseToken
 * splits the token into three segments, reads alg from the header, asks the caller's key function
 * for a key, checks the HMAC over the first two segments, and only then decodes the payload into
 * Claims and checks exp and nbf against the given time. Each step returns its first error, tagged
 * with a category such as "malformed", "signature" or "unverifiable".
 */
#include "auth/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <nlohmann/json.hpp>

namespace auth {
namespace {

using json = nlohmann::json;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a character to its 6-bit value, or -1.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  // Characters outside the alphabet, the '=' of padding included, map to -1, so the decoder
  // refuses them.
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

base::Error Malformed(std::string message) {
  return base::Error("token is malformed: " + message, "malformed");
}

// Every algorithm the verifier knows by name; only the HMAC ones can be verified.
bool KnownAlgorithm(std::string_view alg) {
  // Names on this list without an HMAC digest still reach the key function and, if it accepts
  // them, are refused as not supported; names off the list are refused before the key function is
  // called.
  static constexpr std::string_view kKnown[] = {"HS256", "HS384", "HS512", "RS256", "RS384",
                                                 "RS512", "PS256", "PS384", "PS512", "ES256",
                                                 "ES384", "ES512", "EdDSA", "none"};
  for (auto k : kKnown) {
    if (k == alg) return true;
  }
  return false;
}

const EVP_MD* HmacDigest(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

base::Status VerifySignature(const EVP_MD* md, std::string_view key, std::string_view signing_input,
                             std::string_view signature) {
  // The buffer fits any digest; HMAC writes the real length to mac_len, 32, 48 or 64 bytes for the
  // three SHA-2 digests.
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  // HMAC() refuses a null key pointer even with length 0.
  static const unsigned char kEmpty = 0;
  const void* key_ptr = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(md, key_ptr, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(),
           mac.data(), &mac_len) == nullptr) {
    return base::Fail("token signature is invalid: HMAC failed", "signature");
  }
  // Lengths are compared first because CRYPTO_memcmp needs equal sizes; its byte comparison then
  // takes the same time wherever the first difference lies.
  if (signature.size() != mac_len ||
      CRYPTO_memcmp(mac.data(), signature.data(), mac_len) != 0) {
    return base::Fail("token signature is invalid: signature is invalid", "signature");
  }
  return {};
}

base::Result<std::string> HeaderAlg(std::string_view header_segment) {
  auto raw = DecodeBase64URL(header_segment);
  if (!raw) return std::unexpected(Malformed("could not base64 decode header"));
  const json header = json::parse(*raw, nullptr, /*allow_exceptions=*/false);
  if (header.is_discarded() || !header.is_object()) {
    return std::unexpected(Malformed("header is not a JSON object"));
  }
  auto it = header.find("alg");
  // A missing or non-string alg is reported as unverifiable rather than malformed.
  if (it == header.end() || !it->is_string()) {
    return base::Fail("token is unverifiable: signing method (alg) is unspecified", "unverifiable");
  }
  return it->get<std::string>();
}

base::Status CheckTimes(const Claims& c, SystemTime now) {
  const NumericDate t = NumericDate::FromTime(now);
  // Valid only while now < exp; refused while now < nbf.
  if (const auto& exp = c.GetExpirationTime(); exp && !(t < *exp)) {
    return base::Fail("token has invalid claims: token is expired", "claims");
  }
  if (const auto& nbf = c.GetNotBefore(); nbf && t < *nbf) {
    return base::Fail("token has invalid claims: token is not valid yet", "claims");
  }
  return {};
}

}  // namespace

base::Result<std::string> DecodeBase64URL(std::string_view in) {
  // Each character gives 6 bits, so a length of 4k+1 leaves 6 bits that cannot form a byte.
  if (in.size() % 4 == 1) return base::Fail("illegal base64url length", "malformed");
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    const int v = kDecode[static_cast<unsigned char>(ch)];
    if (v < 0) return base::Fail("illegal base64url character", "malformed");
    // acc loses high bits as it shifts, but only the few low bits still pending are ever read.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits, 2 or 4 of them, must be zero: "QQ" yields one byte with four zero bits left
  // over, while "QR" leaves a set bit and is refused.
  if ((acc & ((1u << bits) - 1)) != 0) return base::Fail("non-zero trailing base64url bits", "malformed");
  return out;
}

std::string EncodeBase64URL(std::string_view in) {
  std::string out;
  out.reserve((in.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    acc = (acc << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3f];
    }
  }
  // A final 2 or 4 bits are shifted left and zero-filled into one last character; no padding is
  // added.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3f];
  return out;
}

base::Result<Token> ParseToken(std::string_view token, const KeyFunc& keyFunc, SystemTime now) {
  const size_t dot1 = token.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots are required; empty segments pass this check and fail later in decoding or
  // verification.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return std::unexpected(Malformed("token contains an invalid number of segments"));
  }
  // The signing input is the raw header and payload text up to the second dot, not their decoded
  // bytes.
  const std::string_view signing_input = token.substr(0, dot2);
  const std::string_view payload_segment = token.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view signature_segment = token.substr(dot2 + 1);

  auto alg = HeaderAlg(token.substr(0, dot1));
  if (!alg) return std::unexpected(alg.error());
  if (!KnownAlgorithm(*alg)) {
    return base::Fail("token is unverifiable: signing method " + *alg + " is unavailable",
                      "unverifiable");
  }
  auto key = keyFunc(*alg);
  if (!key) return std::unexpected(key.error());
  const EVP_MD* md = HmacDigest(*alg);
  if (md == nullptr) {
    // The key function accepted an algorithm this verifier cannot check.
    return base::Fail("token is unverifiable: signing method " + *alg + " is not supported",
                      "unverifiable");
  }
  auto signature = DecodeBase64URL(signature_segment);
  if (!signature) return std::unexpected(Malformed("could not base64 decode signature"));
  // The signature is checked before the payload is decoded, so the claims of a token whose
  // signature fails are never parsed.
  if (auto st = VerifySignature(md, *key, signing_input, *signature); !st) {
    return std::unexpected(st.error());
  }

  auto payload = DecodeBase64URL(payload_segment);
  if (!payload) return std::unexpected(Malformed("could not base64 decode claim"));
  auto claims = DecodeClaims(*payload);
  if (!claims) return std::unexpected(base::Error::Wrap("token is malformed: ", claims.error(), "malformed"));
  if (auto st = CheckTimes(*claims, now); !st) return std::unexpected(st.error());
  return Token{std::move(*alg), std::move(*claims), true};
}

}  // namespace auth
