#pragma once
// Thin RAII wrappers over the OpenSSL primitives SRTP needs. Each is keyed once; the
// per-packet calls only reset the IV, so they allocate nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace webrtc::srtp {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// AES-128 in counter mode: XORs the keystream that starts at `iv` into the data.
class AesCtr {
 public:
  static std::optional<AesCtr> Create(std::span<const uint8_t, 16> key);
  bool Apply(const std::array<uint8_t, 16>& iv, uint8_t* data, size_t length);

 private:
  CipherCtx ctx_;
};

// AES-128-GCM with a 12-byte IV and a 16-byte tag; the AAD may come in two pieces.
class AesGcm {
 public:
  static constexpr size_t kTagSize = 16;
  static std::optional<AesGcm> Create(std::span<const uint8_t, 16> key);
  bool Seal(const std::array<uint8_t, 12>& iv, std::span<const uint8_t> aad1, std::span<const uint8_t> aad2,
            uint8_t* data, size_t length, uint8_t* tag_out);
  // Decrypts in place; false when the tag does not match (the data is then garbage).
  bool Open(const std::array<uint8_t, 12>& iv, std::span<const uint8_t> aad1, std::span<const uint8_t> aad2,
            uint8_t* data, size_t length, const uint8_t* tag);

 private:
  CipherCtx enc_;
  CipherCtx dec_;
};

// HMAC-SHA1 with the inner and outer pad states hashed once per key; a packet then costs
// two struct copies and the hashing itself. OpenSSL 3's EVP HMAC duplicates its digest
// context on every re-init, which would be a heap allocation per packet.
class HmacSha1 {
 public:
  static constexpr size_t kDigestSize = 20;
  explicit HmacSha1(std::span<const uint8_t> key);
  ~HmacSha1();
  HmacSha1(const HmacSha1&) = default;
  HmacSha1& operator=(const HmacSha1&) = default;
  // HMAC over a || b.
  void Compute(std::span<const uint8_t> a, std::span<const uint8_t> b, uint8_t out[kDigestSize]) const;

 private:
  SHA_CTX inner_{};
  SHA_CTX outer_{};
};

}  // namespace webrtc::srtp
