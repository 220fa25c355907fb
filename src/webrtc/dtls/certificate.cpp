/*
 * Generates a self-signed ECDSA P-256 certificate for DTLS and computes certificate fingerprints
 * over its DER encoding. Every OpenSSL failure becomes an error message that carries the drained
 * OpenSSL error queue.
 */
#include "webrtc/dtls/certificate.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <string>
#include <vector>


namespace webrtc::dtls {

// Drains the calling thread's whole OpenSSL error queue and joins the entries with "; ". The
// result is empty when the queue is empty, and draining keeps old errors out of later messages.
std::string TakeOpenSslErrors() {
  std::string out;
  char buf[256];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buf, sizeof(buf));
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

namespace {

base::Status Check(bool ok, std::string_view what) {
  if (ok) return {};
  std::string detail = TakeOpenSslErrors();
  return base::Fail("failed to generate certificate: " + std::string(what) +
                    (detail.empty() ? "" : ": " + detail));
}

}  // namespace

base::Result<std::shared_ptr<const Certificate>> Certificate::Generate(
    std::string_view commonName) {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (auto st = Check(key != nullptr, "key"); !st) return std::unexpected(st.error());
  X509Ptr cert(X509_new());
  if (auto st = Check(cert != nullptr, "x509"); !st) return std::unexpected(st.error());

  uint64_t serial = 0;
  bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof(serial)) == 1;
  // Clearing the top bit keeps the ASN.1 INTEGER non-negative; 63 random bits remain.
  serial >>= 1;  // a positive INTEGER
  // Valid from 24 hours before now until 30 days after.
  ok = ok && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
       ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr &&
       X509_set_pubkey(cert.get(), key.get()) == 1;
  const std::string cn(commonName);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Subject and issuer are the same name, and the certificate is signed with its own key, which
  // makes it self-signed.
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1 &&
       X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (auto st = Check(ok, "signing"); !st) return std::unexpected(st.error());

  auto fp = FingerprintOf(cert.get(), "sha-256");
  if (!fp) return std::unexpected(fp.error());
  return std::make_shared<const Certificate>(Private{}, std::move(key), std::move(cert),
                                             std::move(*fp));
}

base::Result<Fingerprint> FingerprintOf(X509* cert, std::string_view algorithm) {
  // Two-pass encoding: with nullptr, i2d_X509 returns only the length; the second call writes the
  // bytes and advances p.
  const int len = i2d_X509(cert, nullptr);
  if (len <= 0) return base::Fail("failed to encode certificate");
  std::vector<uint8_t> der(static_cast<size_t>(len));
  unsigned char* p = der.data();
  if (i2d_X509(cert, &p) != len) return base::Fail("failed to encode certificate");
  return Fingerprint::OfDer(algorithm, der);
}

}  // namespace webrtc::dtls
