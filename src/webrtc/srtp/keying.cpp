/*
 * Maps DTLS use_srtp profile ids to the two supported profiles and cuts exported DTLS-SRTP keying
 * material into a local and a remote master key and salt. SplitKeyingMaterial reads the four
 * fields in their fixed order and makes the client's half local only when this side is the DTLS
 * client.
 */
#include "webrtc/srtp/keying.hpp"

#include <algorithm>
#include <string>

namespace webrtc::srtp {

std::optional<Profile> ProfileFromDtlsId(uint16_t id) {
  switch (id) {
    case 0x0001: return Profile::AesCm128HmacSha1_80;
    case 0x0007: return Profile::AeadAes128Gcm;
    default: return std::nullopt;
  }
}

const char* ToString(Profile p) {
  return p == Profile::AeadAes128Gcm ? "AEAD_AES_128_GCM" : "AES_CM_128_HMAC_SHA1_80";
}

base::Result<SessionKeys> SplitKeyingMaterial(Profile profile, std::span<const uint8_t> material,
                                              DtlsRole role) {
  const size_t salt_len = SaltLength(profile);
  // The size must match exactly: 2*(16+14) = 60 bytes for AES_CM_128_HMAC_SHA1_80, 2*(16+12) = 56
  // for GCM, so the copies below never read past the material.
  if (material.size() != KeyingMaterialLength(profile)) {
    return base::Fail("srtp keying material has " + std::to_string(material.size()) +
                          " bytes, want " + std::to_string(KeyingMaterialLength(profile)),
                      "srtp");
  }
  MasterKey client, server;
  client.salt_length = server.salt_length = salt_len;
  const uint8_t* p = material.data();
  std::copy_n(p, kMasterKeyLength, client.key.begin());
  std::copy_n(p + kMasterKeyLength, kMasterKeyLength, server.key.begin());
  std::copy_n(p + 2 * kMasterKeyLength, salt_len, client.salt.begin());
  std::copy_n(p + 2 * kMasterKeyLength + salt_len, salt_len, server.salt.begin());
  if (role == DtlsRole::Client) return SessionKeys{client, server};
  return SessionKeys{server, client};
}

}  // namespace webrtc::srtp
