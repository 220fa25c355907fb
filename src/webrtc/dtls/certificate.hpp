#pragma once
// The process's DTLS identity: an ECDSA P-256 key with a self-signed certificate.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "webrtc/dtls/fingerprint.hpp"
#include "webrtc/dtls/openssl_ptr.hpp"

namespace webrtc::dtls {

class Certificate {
  struct Private {};

 public:
  // Valid from a day ago (clock skew) for 30 days; the peer checks only the fingerprint.
  static base::Result<std::shared_ptr<const Certificate>> Generate(
      std::string_view commonName = "ostrel");

  Certificate(Private, PkeyPtr key, X509Ptr cert, Fingerprint fingerprint)
      : key_(std::move(key)), cert_(std::move(cert)), fingerprint_(std::move(fingerprint)) {}

  // SHA-256, the value for a=fingerprint.
  const Fingerprint& GetFingerprint() const { return fingerprint_; }

  X509* Cert() const { return cert_.get(); }
  EVP_PKEY* Key() const { return key_.get(); }

 private:
  PkeyPtr key_;
  X509Ptr cert_;
  Fingerprint fingerprint_;
};

// The fingerprint of any certificate under the named hash.
base::Result<Fingerprint> FingerprintOf(X509* cert, std::string_view algorithm);

}  // namespace webrtc::dtls
