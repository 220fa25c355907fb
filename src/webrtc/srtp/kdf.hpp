#pragma once
// SRTP key derivation (RFC 3711 4.3) with the AES-CM PRF and a key derivation rate of 0,
// which is what DTLS-SRTP uses. Also serves AEAD_AES_128_GCM (RFC 7714 11), whose 96-bit
// master salt is zero-extended to 112 bits.
#include <cstdint>
#include <span>

namespace webrtc::srtp {

enum class KdfLabel : uint8_t {
  kRtpEncryption = 0x00,
  kRtpAuthentication = 0x01,
  kRtpSalt = 0x02,
  kRtcpEncryption = 0x03,
  kRtcpAuthentication = 0x04,
  kRtcpSalt = 0x05,
};

// Fills `out` (any length) with the PRF output for `label`; false on a crypto failure.
bool DeriveSessionKey(std::span<const uint8_t, 16> master_key, std::span<const uint8_t> master_salt,
                      KdfLabel label, std::span<uint8_t> out);

}  // namespace webrtc::srtp
