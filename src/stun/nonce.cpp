/*
 * Issues and checks stateless nonces. Make writes the steady-clock time in milliseconds as 16
 * lowercase hex digits, then appends 16 hex digits taken from the first 8 bytes of an HMAC-SHA1 of
 * that time under a key drawn at construction. Valid reads the time back, recomputes the MAC and
 * checks the nonce's age, so a nonce made by another NonceMaker carries a MAC under a different
 * key.
 */
#include "stun/nonce.hpp"

#include <openssl/rand.h>

#include "stun/crypto.hpp"

namespace stun {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr size_t kStampHex = 16;
constexpr size_t kMacHex = 16;

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kHex[p[i] >> 4]);
    s.push_back(kHex[p[i] & 0xF]);
  }
  return s;
}

}  // namespace

NonceMaker::NonceMaker(std::chrono::seconds lifetime) : lifetime_(lifetime) {
  RAND_bytes(key_.data(), static_cast<int>(key_.size()));
}

std::string NonceMaker::MacHex(uint64_t stamp) const {
  std::array<uint8_t, 8> b;
  // The stamp is big-endian, so the MAC input matches the bytes that Make hex-encodes.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(stamp >> (56 - 8 * i));
  const Sha1Digest mac = HmacSha1(key_, {b});
  return Hex(mac.data(), kMacHex / 2);
}

std::string NonceMaker::Make(TimePoint now) const {
  const auto stamp = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  std::array<uint8_t, 8> b;
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(stamp >> (56 - 8 * i));
  return Hex(b.data(), b.size()) + MacHex(stamp);
}

bool NonceMaker::Valid(std::string_view nonce, TimePoint now) const {
  if (nonce.size() != kStampHex + kMacHex) return false;
  uint64_t stamp = 0;
  for (size_t i = 0; i < kStampHex; ++i) {
    const char c = nonce[i];
    int v;
    // The stamp accepts only lowercase hex, which is what Hex produces.
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else return false;
    stamp = (stamp << 4) | static_cast<uint64_t>(v);
  }
  const std::string mac = MacHex(stamp);
  if (!EqualConstantTime({reinterpret_cast<const uint8_t*>(mac.data()), mac.size()},
                         {reinterpret_cast<const uint8_t*>(nonce.data() + kStampHex), kMacHex})) {
    return false;
  }
  const auto issued = TimePoint(std::chrono::milliseconds(stamp));
  // A stamp later than now is refused, as is one whose age equals or exceeds the lifetime.
  return issued <= now && now - issued < lifetime_;
}

}  // namespace stun
