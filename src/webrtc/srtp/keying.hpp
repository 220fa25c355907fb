#pragma once
// Splits the keying material exported from a DTLS-SRTP handshake (RFC 5764 4.2):
// client key | server key | client salt | server salt.
#include <array>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "webrtc/srtp/profile.hpp"

namespace webrtc::srtp {

enum class DtlsRole { Client, Server };

struct MasterKey {
  std::array<uint8_t, kMasterKeyLength> key{};
  std::array<uint8_t, kMaxSaltLength> salt{};
  size_t salt_length = 0;
  std::span<const uint8_t> Salt() const { return {salt.data(), salt_length}; }
};

struct SessionKeys {
  MasterKey local;   // protects what we send
  MasterKey remote;  // unprotects what the peer sends
};

base::Result<SessionKeys> SplitKeyingMaterial(Profile profile, std::span<const uint8_t> material,
                                              DtlsRole role);

}  // namespace webrtc::srtp
