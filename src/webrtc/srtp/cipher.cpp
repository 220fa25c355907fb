// SHA1_* are deprecated in OpenSSL 3 in favour of EVP; see HmacSha1 for why they are used.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "webrtc/srtp/cipher.hpp"

#include <openssl/crypto.h>

namespace webrtc::srtp {

// Keys the context with no IV; Apply supplies the IV for each packet. Returns nullopt if the
// context cannot be allocated or keyed.
std::optional<AesCtr> AesCtr::Create(std::span<const uint8_t, 16> key) {
  AesCtr c;
  c.ctx_.reset(EVP_CIPHER_CTX_new());
  if (!c.ctx_ || EVP_EncryptInit_ex(c.ctx_.get(), EVP_aes_128_ctr(), nullptr, key.data(), nullptr) != 1) {
    return std::nullopt;
  }
  return c;
}

// Re-initialising with only an IV keeps the key and cipher and restarts the counter at iv. CTR
// encrypts and decrypts alike, so this is used both ways. A zero length skips the update and only
// resets the IV.
bool AesCtr::Apply(const std::array<uint8_t, 16>& iv, uint8_t* data, size_t length) {
  int out = 0;
  if (EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv.data()) != 1) return false;
  return length == 0 || EVP_EncryptUpdate(ctx_.get(), data, &out, data, int(length)) == 1;
}

// Separate encrypt and decrypt contexts, each keyed once, so Seal and Open only need to reset the
// IV. Fails if either allocation or keying fails.
std::optional<AesGcm> AesGcm::Create(std::span<const uint8_t, 16> key) {
  AesGcm g;
  g.enc_.reset(EVP_CIPHER_CTX_new());
  g.dec_.reset(EVP_CIPHER_CTX_new());
  if (!g.enc_ || !g.dec_) return std::nullopt;
  if (EVP_EncryptInit_ex(g.enc_.get(), EVP_aes_128_gcm(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(g.dec_.get(), EVP_aes_128_gcm(), nullptr, key.data(), nullptr) != 1) {
    return std::nullopt;
  }
  return g;
}

// The order is fixed by GCM: IV, then the AAD pieces passed with a null output, then the data
// encrypted in place. Final writes no bytes for GCM, and only after it can the tag be fetched into
// tag_out. Empty AAD pieces or data are skipped.
bool AesGcm::Seal(const std::array<uint8_t, 12>& iv, std::span<const uint8_t> aad1, std::span<const uint8_t> aad2,
                  uint8_t* data, size_t length, uint8_t* tag_out) {
  EVP_CIPHER_CTX* c = enc_.get();
  int out = 0;
  if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, iv.data()) != 1) return false;
  if (!aad1.empty() && EVP_EncryptUpdate(c, nullptr, &out, aad1.data(), int(aad1.size())) != 1) return false;
  if (!aad2.empty() && EVP_EncryptUpdate(c, nullptr, &out, aad2.data(), int(aad2.size())) != 1) return false;
  if (length != 0 && EVP_EncryptUpdate(c, data, &out, data, int(length)) != 1) return false;
  if (EVP_EncryptFinal_ex(c, data + length, &out) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag_out) == 1;
}

// The data is decrypted in place before the tag is checked, so the buffer is already changed when
// this returns false. The tag must be set before Final, which does the comparison.
bool AesGcm::Open(const std::array<uint8_t, 12>& iv, std::span<const uint8_t> aad1, std::span<const uint8_t> aad2,
                  uint8_t* data, size_t length, const uint8_t* tag) {
  EVP_CIPHER_CTX* c = dec_.get();
  int out = 0;
  if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, iv.data()) != 1) return false;
  if (!aad1.empty() && EVP_DecryptUpdate(c, nullptr, &out, aad1.data(), int(aad1.size())) != 1) return false;
  if (!aad2.empty() && EVP_DecryptUpdate(c, nullptr, &out, aad2.data(), int(aad2.size())) != 1) return false;
  if (length != 0 && EVP_DecryptUpdate(c, data, &out, data, int(length)) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, int(kTagSize), const_cast<uint8_t*>(tag)) != 1) return false;
  return EVP_DecryptFinal_ex(c, data + length, &out) == 1;
}

// HMAC key setup: a key longer than the 64-byte SHA-1 block is hashed first. Either way the key is
// zero-padded to a full block, then XORed with the standard HMAC pad bytes 0x36 (inner) and 0x5c
// (outer).
HmacSha1::HmacSha1(std::span<const uint8_t> key) {
  uint8_t block[SHA_CBLOCK] = {};
  if (key.size() > SHA_CBLOCK) {
    SHA1(key.data(), key.size(), block);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  uint8_t pad[SHA_CBLOCK];
  for (size_t i = 0; i < SHA_CBLOCK; ++i) pad[i] = block[i] ^ 0x36;
  // inner_ and outer_ keep the hash state after absorbing the padded key, so each Compute starts
  // from these instead of rehashing the key.
  SHA1_Init(&inner_);
  SHA1_Update(&inner_, pad, SHA_CBLOCK);
  for (size_t i = 0; i < SHA_CBLOCK; ++i) pad[i] = block[i] ^ 0x5c;
  SHA1_Init(&outer_);
  SHA1_Update(&outer_, pad, SHA_CBLOCK);
  // The key block and pads are wiped before they leave the stack.
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
}

// The saved states can stand in for the key, so they are wiped too. Each copy is wiped by its own
// destructor.
HmacSha1::~HmacSha1() {
  OPENSSL_cleanse(&inner_, sizeof inner_);
  OPENSSL_cleanse(&outer_, sizeof outer_);
}

// Starts from a copy of the inner state, hashes a then b, and takes the inner digest. Then it
// hashes that digest from a copy of the outer state into out. The saved states are never changed,
// so one key serves any number of packets.
void HmacSha1::Compute(std::span<const uint8_t> a, std::span<const uint8_t> b, uint8_t out[kDigestSize]) const {
  SHA_CTX c = inner_;
  SHA1_Update(&c, a.data(), a.size());
  SHA1_Update(&c, b.data(), b.size());
  uint8_t inner_digest[kDigestSize];
  SHA1_Final(inner_digest, &c);
  c = outer_;
  SHA1_Update(&c, inner_digest, kDigestSize);
  SHA1_Final(out, &c);
}

}  // namespace webrtc::srtp
