#include "webrtc/srtp/kdf.hpp"

#include <algorithm>

#include "webrtc/srtp/cipher.hpp"

namespace webrtc::srtp {

bool DeriveSessionKey(std::span<const uint8_t, 16> master_key, std::span<const uint8_t> master_salt,
                      KdfLabel label, std::span<uint8_t> out) {
  if (master_salt.size() > 14) return false;
  // x = (label << 48) XOR master_salt over 112 bits; the PRF is AES-CM keyed by the master
  // key with IV x * 2^16.
  std::array<uint8_t, 16> iv{};
  std::copy(master_salt.begin(), master_salt.end(), iv.begin());
  iv[7] ^= uint8_t(label);
  auto ctr = AesCtr::Create(master_key);
  if (!ctr) return false;
  std::fill(out.begin(), out.end(), 0);
  return ctr->Apply(iv, out.data(), out.size());
}

}  // namespace webrtc::srtp
