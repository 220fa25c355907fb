#pragma once
// One direction of SRTP/SRTCP (RFC 3711, RFC 7714 for AEAD_AES_128_GCM): the session keys
// derived from one master key and salt, plus per-SSRC rollover counters, SRTCP indices and
// replay windows. Not thread-safe: a context belongs to the worker of its connection.
//
// Packets are transformed in place. Protect takes a buffer with room after the packet
// (RtpOverhead / RtcpOverhead of the profile, at most kMaxRtpOverhead / kMaxRtcpOverhead)
// and returns the protected size; Unprotect returns the plain size. Nothing is allocated
// per packet, except once per new SSRC.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "webrtc/srtp/profile.hpp"

namespace webrtc::srtp {

enum class Failure {
  kTooShort,        // smaller than a header plus the tag
  kBadHeader,       // not RTP/RTCP version 2, or a header longer than the packet
  kBufferTooSmall,  // no room for the tag (protect side)
  kAuthFailed,      // tag mismatch: forged, corrupted, or keyed for another session
  kReplayed,        // already seen, or older than the replay window
  kTooManyStreams,  // more SSRCs than one context tracks
  kIndexExhausted,  // SRTCP index space used up: the session must be re-keyed
  kCrypto,          // OpenSSL refused an operation
};
const char* ToString(Failure f);

// Dropped inbound packets by reason: ready to become metrics beside their log lines.
struct DropCounters {
  uint64_t too_short = 0;
  uint64_t bad_header = 0;
  uint64_t auth_failed = 0;
  uint64_t replayed = 0;
  uint64_t too_many_streams = 0;
  uint64_t other = 0;
};

using Result = std::expected<size_t, Failure>;

class Context {
 public:
  // Replay window of inbound SRTP, in packets.
  static constexpr size_t kReplayWindow = 1024;
  static constexpr size_t kMaxStreams = 64;

  static base::Result<Context> Create(Profile profile, std::span<const uint8_t> master_key,
                                      std::span<const uint8_t> master_salt);

  // Session keys given directly instead of derived (published test vectors state them so).
  struct SessionKeySet {
    std::span<const uint8_t> encryption_key;  // 16 bytes
    std::span<const uint8_t> salt;            // the profile's salt length
    std::span<const uint8_t> auth_key;        // 20 bytes for HMAC-SHA1, empty for GCM
  };
  static base::Result<Context> FromSessionKeys(Profile profile, const SessionKeySet& rtp,
                                               const SessionKeySet& rtcp);
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  ~Context();

  Result ProtectRTP(std::span<uint8_t> buffer, size_t length);
  Result UnprotectRTP(std::span<uint8_t> packet);
  Result ProtectRTCP(std::span<uint8_t> buffer, size_t length);
  Result UnprotectRTCP(std::span<uint8_t> packet);

  Profile GetProfile() const;
  const DropCounters& Drops() const;

 private:
  struct Impl;
  explicit Context(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace webrtc::srtp
