#pragma once
// A certificate fingerprint as SDP carries it: "sha-256 AB:CD:...".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace webrtc::dtls {

class Fingerprint {
 public:
  Fingerprint() = default;  // empty: matches no certificate
  // Accepts the hash names usable for certificates (sha-1 ... sha-512), any letter case, and
  // exactly the digest length the hash produces.
  static base::Result<Fingerprint> Parse(std::string_view text);
  // The digest of a DER certificate under a hash named as in Parse.
  static base::Result<Fingerprint> OfDer(std::string_view algorithm,
                                         std::span<const uint8_t> der);

  const std::string& Algorithm() const { return algorithm_; }
  std::span<const uint8_t> Digest() const { return digest_; }
  // Lower-case hash name, upper-case hex pairs.
  std::string ToString() const;

  bool operator==(const Fingerprint&) const = default;

 private:
  Fingerprint(std::string algorithm, std::vector<uint8_t> digest)
      : algorithm_(std::move(algorithm)), digest_(std::move(digest)) {}

  std::string algorithm_;
  std::vector<uint8_t> digest_;
};

}  // namespace webrtc::dtls
