#pragma once
// Hashes used by STUN: CRC-32 for FINGERPRINT, HMAC-SHA1 for MESSAGE-INTEGRITY, MD5 for the
// long-term key.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace stun {

using Sha1Digest = std::array<uint8_t, 20>;
using LongTermKey = std::array<uint8_t, 16>;

uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc = 0);

// HMAC-SHA1 over the concatenation of the parts.
Sha1Digest HmacSha1(std::span<const uint8_t> key,
                    std::initializer_list<std::span<const uint8_t>> parts);

// MD5(username ":" realm ":" password), RFC 8489 section 9.2.2 (MD5 algorithm). The inputs are
// taken as given: no SASLprep/OpaqueString processing.
LongTermKey MakeLongTermKey(std::string_view username, std::string_view realm,
                            std::string_view password);

// Constant-time comparison of equal-length byte ranges.
bool EqualConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace stun
