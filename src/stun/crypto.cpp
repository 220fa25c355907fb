/*
 * Provides the hashes STUN needs: a table-driven reflected CRC-32, HMAC-SHA1 over several byte
 * ranges joined into one buffer, an MD5 long-term key built through OpenSSL's digest API, and a
 * constant-time byte comparison. The CRC table is computed at compile time, so Crc32 needs no
 * setup, and the functions do not depend on one another.
 */
#include "stun/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace stun {
namespace {

// Entry i is the CRC of the single byte i under the reflected polynomial 0xEDB88320, after eight
// shift-and-xor rounds; Crc32 then handles one input byte per table lookup.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc) {
  // Inverting on entry and exit makes the default crc of 0 give standard CRC-32, and lets an
  // earlier result be passed back in to continue over more data.
  crc = ~crc;
  for (uint8_t b : data) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

Sha1Digest HmacSha1(std::span<const uint8_t> key,
                    std::initializer_list<std::span<const uint8_t>> parts) {
  // The legacy one-shot HMAC() needs contiguous input; EVP_MAC would be fetched per call. The
  // parts are small control messages, so a stack copy is the cheapest correct path.
  std::array<uint8_t, 2048> scratch;
  size_t total = 0;
  for (auto p : parts) total += p.size();
  Sha1Digest out{};
  unsigned int len = 0;
  // Inputs totalling up to 2048 bytes are joined on the stack, and larger ones in a heap buffer of
  // exactly total bytes; both paths hash the same concatenation.
  if (total <= scratch.size()) {
    size_t off = 0;
    for (auto p : parts) {
      std::copy(p.begin(), p.end(), scratch.begin() + off);
      off += p.size();
    }
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), scratch.data(), total, out.data(),
         &len);
    return out;
  }
  std::unique_ptr<uint8_t[]> big = std::make_unique<uint8_t[]>(total);
  size_t off = 0;
  for (auto p : parts) {
    std::copy(p.begin(), p.end(), big.get() + off);
    off += p.size();
  }
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), big.get(), total, out.data(), &len);
  return out;
}

LongTermKey MakeLongTermKey(std::string_view username, std::string_view realm,
                            std::string_view password) {
  LongTermKey key{};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  // If the context cannot be created or initialised, the value-initialised key is returned.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return key;
  EVP_DigestUpdate(ctx.get(), username.data(), username.size());
  EVP_DigestUpdate(ctx.get(), ":", 1);
  EVP_DigestUpdate(ctx.get(), realm.data(), realm.size());
  EVP_DigestUpdate(ctx.get(), ":", 1);
  EVP_DigestUpdate(ctx.get(), password.data(), password.size());
  EVP_DigestFinal_ex(ctx.get(), key.data(), &len);
  return key;
}

bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace stun
