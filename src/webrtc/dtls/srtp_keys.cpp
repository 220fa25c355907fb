/*
 * Maps the two SRTP protection profiles to their names and key and salt lengths, and splits
 * exported DTLS-SRTP keying material into local and remote keys for one side.
 */
#include "webrtc/dtls/srtp_keys.hpp"

#include <string>

namespace webrtc::dtls {

std::string_view ProfileName(SrtpProfile profile) {
  return profile == SrtpProfile::AeadAes128Gcm ? "SRTP_AEAD_AES_128_GCM"
                                               : "SRTP_AES128_CM_SHA1_80";
}

size_t MasterKeyLength(SrtpProfile) { return 16; }

size_t MasterSaltLength(SrtpProfile profile) {
  return profile == SrtpProfile::AeadAes128Gcm ? 12 : 14;
}

base::Result<SrtpKeys> SplitKeyingMaterial(SrtpProfile profile, Role role,
                                           std::span<const uint8_t> material) {
  const size_t k = MasterKeyLength(profile);
  const size_t s = MasterSaltLength(profile);
  if (material.size() != 2 * (k + s)) {
    return base::Fail("keying material for " + std::string(ProfileName(profile)) + " must be " +
                      std::to_string(2 * (k + s)) + " bytes, got " +
                      std::to_string(material.size()));
  }
  auto part = [&](size_t offset, size_t len) {
    auto sub = material.subspan(offset, len);
    return std::vector<uint8_t>(sub.begin(), sub.end());
  };
  // For CM-SHA1-80 (key 16, salt 14) the 60 bytes split as client key 0..15, server key 16..31,
  // client salt 32..45, server salt 46..59; GCM's 12-byte salt makes 56.
  SrtpKeys client{profile, part(0, k), part(2 * k, s), part(k, k), part(2 * k + s, s)};
  if (role == Role::Client) return client;
  // The server sends with the server half, so local and remote swap.
  return SrtpKeys{profile, std::move(client.remoteKey), std::move(client.remoteSalt),
                  std::move(client.localKey), std::move(client.localSalt)};
}

}  // namespace webrtc::dtls
