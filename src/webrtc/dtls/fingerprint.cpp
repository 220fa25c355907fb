/*
 * Parses and formats SDP-style certificate fingerprints and computes them from DER bytes with
 * OpenSSL digests. Parse trims the text, splits it at the first space or tab, lower-cases the hash
 * name and looks it up, then reads colon-separated hex pairs and requires exactly the digest size
 * of that hash. OfDer uses the same name lookup, so parsed and computed fingerprints carry the
 * same lower-case name that equality compares. ToString writes the inverse form with upper-case
 * hex.
 */
#include "webrtc/dtls/fingerprint.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace webrtc::dtls {
namespace {

// MD5 and MD2 are excluded on purpose: they cannot authenticate a certificate.
const EVP_MD* DigestByName(std::string_view name) {
  if (name == "sha-1") return EVP_sha1();
  if (name == "sha-224") return EVP_sha224();
  if (name == "sha-256") return EVP_sha256();
  if (name == "sha-384") return EVP_sha384();
  if (name == "sha-512") return EVP_sha512();
  return nullptr;
}

// Each char goes through unsigned char before tolower, since passing a negative char to tolower is
// undefined.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Accepts either letter case, so "ab" and "AB" parse to the same byte; -1 marks anything else.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// For example, "SHA-256 AB:cd:..." yields the name "sha-256" and one byte per hex pair.
base::Result<Fingerprint> Fingerprint::Parse(std::string_view text) {
  text = Trim(text);
  const size_t space = text.find_first_of(" \t");
  if (space == std::string_view::npos) return base::Fail("invalid fingerprint: missing digest");
  std::string algorithm = Lower(text.substr(0, space));
  const EVP_MD* md = DigestByName(algorithm);
  if (md == nullptr) {
    return base::Fail("invalid fingerprint: unsupported hash \"" + algorithm + "\"");
  }
  // The substring still starts with the separator; Trim drops it and any further blanks before the
  // hex.
  const std::string_view hex = Trim(text.substr(space));
  std::vector<uint8_t> digest;
  size_t i = 0;
  // Each pass takes two hex digits and then one ':' unless the text ends. "AB:C" fails on the odd
  // digit count, "AB:" and "ABCD" fail on the separator, and empty hex leaves the digest empty for
  // the size check below.
  while (i < hex.size()) {
    if (i + 2 > hex.size()) return base::Fail("invalid fingerprint: odd hex digit count");
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return base::Fail("invalid fingerprint: bad hex digit");
    digest.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
    if (i < hex.size()) {
      if (hex[i] != ':' || i + 1 == hex.size()) {
        return base::Fail("invalid fingerprint: expected ':' between bytes");
      }
      ++i;
    }
  }
  // sha-256 gives 32, so its text must hold 32 pairs joined by 31 colons.
  if (digest.size() != static_cast<size_t>(EVP_MD_get_size(md))) {
    return base::Fail("invalid fingerprint: " + algorithm + " digest must have " +
                      std::to_string(EVP_MD_get_size(md)) + " bytes");
  }
  return Fingerprint(std::move(algorithm), std::move(digest));
}

base::Result<Fingerprint> Fingerprint::OfDer(std::string_view algorithm,
                                             std::span<const uint8_t> der) {
  std::string name = Lower(algorithm);
  const EVP_MD* md = DigestByName(name);
  if (md == nullptr) return base::Fail("unsupported fingerprint hash \"" + name + "\"");
  // Sized for the largest digest OpenSSL produces, then cut to the length actually written.
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_Digest(der.data(), der.size(), digest.data(), &len, md, nullptr) != 1) {
    return base::Fail("failed to compute certificate digest");
  }
  digest.resize(len);
  return Fingerprint(std::move(name), std::move(digest));
}

std::string Fingerprint::ToString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = algorithm_;
  out.push_back(' ');
  for (size_t i = 0; i < digest_.size(); ++i) {
    if (i > 0) out.push_back(':');
    // High nibble first, so byte 0xAB becomes "AB".
    out.push_back(kHex[digest_[i] >> 4]);
    out.push_back(kHex[digest_[i] & 0x0f]);
  }
  return out;
}

}  // namespace webrtc::dtls
