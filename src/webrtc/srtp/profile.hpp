#pragma once
// The two SRTP protection profiles this stack negotiates over DTLS (RFC 5764, RFC 7714).
#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc::srtp {

enum class Profile { AesCm128HmacSha1_80, AeadAes128Gcm };

inline constexpr size_t kMasterKeyLength = 16;
inline constexpr size_t kMaxSaltLength = 14;
inline constexpr size_t kRtcpIndexLength = 4;  // E flag + 31-bit SRTCP index
// Room to leave after a packet for ProtectRTP / ProtectRTCP, whatever the profile.
inline constexpr size_t kMaxRtpOverhead = 16;
inline constexpr size_t kMaxRtcpOverhead = 16 + kRtcpIndexLength;

constexpr size_t SaltLength(Profile p) { return p == Profile::AeadAes128Gcm ? 12 : 14; }
constexpr size_t TagLength(Profile p) { return p == Profile::AeadAes128Gcm ? 16 : 10; }
constexpr size_t RtpOverhead(Profile p) { return TagLength(p); }
constexpr size_t RtcpOverhead(Profile p) { return TagLength(p) + kRtcpIndexLength; }
// Bytes of DTLS-SRTP keying material: two keys and two salts.
constexpr size_t KeyingMaterialLength(Profile p) { return 2 * (kMasterKeyLength + SaltLength(p)); }

// From the DTLS use_srtp profile id (SRTP_AES128_CM_SHA1_80 = 0x0001,
// SRTP_AEAD_AES_128_GCM = 0x0007); nothing for profiles this stack does not offer.
std::optional<Profile> ProfileFromDtlsId(uint16_t id);
const char* ToString(Profile p);

}  // namespace webrtc::srtp
