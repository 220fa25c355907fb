#pragma once
// SRTP keys that a DTLS-SRTP handshake yields, already split for one side.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace webrtc::dtls {

enum class Role { Client, Server };

enum class SrtpProfile {
  Aes128CmSha1_80,  // SRTP_AES128_CM_SHA1_80, protection profile 0x0001
  AeadAes128Gcm,    // SRTP_AEAD_AES_128_GCM, protection profile 0x0007
};

// Server order wins: GCM first, CM-SHA1-80 for peers that only do that.
inline constexpr std::string_view kDefaultSrtpProfiles =
    "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";

std::string_view ProfileName(SrtpProfile profile);
size_t MasterKeyLength(SrtpProfile profile);
size_t MasterSaltLength(SrtpProfile profile);

struct SrtpKeys {
  SrtpProfile profile = SrtpProfile::Aes128CmSha1_80;
  std::vector<uint8_t> localKey, localSalt;    // protect what we send
  std::vector<uint8_t> remoteKey, remoteSalt;  // unprotect what we receive
};

// Splits the "EXTRACTOR-dtls_srtp" export, laid out as
// client key | server key | client salt | server salt.
base::Result<SrtpKeys> SplitKeyingMaterial(SrtpProfile profile, Role role,
                                           std::span<const uint8_t> material);

}  // namespace webrtc::dtls
