/*
 * SRTP and SRTCP protection with AES-CM plus HMAC-SHA1 (RFC 3711) or AES-128-GCM (RFC 7714). A
 * Context holds one Transform for RTP and one for RTCP, derived from a master key or built from
 * given session keys. It also holds per-SSRC state for packet indexes and replay windows. Protect
 * calls encrypt in the caller's buffer and append the tag, and for SRTCP the index word, after the
 * packet. Unprotect calls authenticate, check for replay and decrypt in place, and only then
 * record the stream. Inbound drops are counted by reason.
 */
#include "webrtc/srtp/context.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <openssl/crypto.h>

#include "webrtc/rtp/byte_io.hpp"
#include "webrtc/rtp/packet.hpp"
#include "webrtc/rtp/seq_num.hpp"
#include "webrtc/srtp/cipher.hpp"
#include "webrtc/srtp/kdf.hpp"
#include "webrtc/srtp/replay_window.hpp"

namespace webrtc::srtp {
namespace {

// Length of the HMAC-SHA1 session authentication key; GCM profiles have none.
constexpr size_t kAuthKeyLength = 20;
constexpr size_t kRtcpHeaderSize = 8;  // common header + sender SSRC stay in the clear
// The SRTCP index has 31 bits; the top bit of the same trailer word is the E (encrypted) flag.
constexpr uint32_t kMaxRtcpIndex = 0x7fffffff;
constexpr uint32_t kEncryptedFlag = 0x80000000;

// Keys and ciphers of one of the two streams kinds (RTP or RTCP).
struct Transform {
  Profile profile = Profile::AesCm128HmacSha1_80;
  // Sized for the longest salt; only SaltLength(profile) bytes are filled, and the rest stay zero.
  std::array<uint8_t, kMaxSaltLength> salt{};
  // MakeTransform fills either ctr and auth (AES-CM profiles) or gcm (the GCM profile), never
  // both.
  std::optional<AesCtr> ctr;
  std::optional<HmacSha1> auth;
  std::optional<AesGcm> gcm;

  Transform() = default;
  Transform(Transform&&) = default;
  Transform& operator=(Transform&&) = default;
  // The salt is wiped on every destruction, moved-from objects included.
  ~Transform() { OPENSSL_cleanse(salt.data(), salt.size()); }

  // AES-CM IV: the 14 salt bytes with the SSRC XORed into bytes 4 to 7 and the 48-bit index into
  // bytes 8 to 13. Bytes 14 and 15 stay zero as the block counter. For example, SSRC 0x11223344
  // and index 0x10005 XOR 11 22 33 44 into bytes 4 to 7 and 00 00 00 01 00 05 into bytes 8 to 13.
  std::array<uint8_t, 16> CtrIv(uint32_t ssrc, uint64_t index) const {
    std::array<uint8_t, 16> iv{};
    std::copy_n(salt.begin(), 14, iv.begin());
    for (int i = 0; i < 4; ++i) iv[4 + i] ^= uint8_t(ssrc >> (24 - 8 * i));
    for (int i = 0; i < 6; ++i) iv[8 + i] ^= uint8_t(index >> (40 - 8 * i));
    return iv;
  }
  // RTP: 00 00 | SSRC | ROC | SEQ; RTCP: 00 00 | SSRC | 00 00 | index. Both XOR the salt.
  std::array<uint8_t, 12> GcmIv(uint32_t ssrc, uint64_t index) const {
    // Uses only the first 12 salt bytes. The RTCP index is at most 31 bits, so its upper bytes are
    // zero, which gives the RTCP layout in the comment above.
    std::array<uint8_t, 12> iv{};
    std::copy_n(salt.begin(), 12, iv.begin());
    for (int i = 0; i < 4; ++i) iv[2 + i] ^= uint8_t(ssrc >> (24 - 8 * i));
    for (int i = 0; i < 6; ++i) iv[6 + i] ^= uint8_t(index >> (40 - 8 * i));
    return iv;
  }
};

// Builds a Transform from session keys that are already derived. Lengths are checked first, and
// the auth key is checked only for AES-CM profiles. GCM ignores auth_key entirely.
base::Result<Transform> MakeTransform(Profile profile, std::span<const uint8_t> enc_key,
                                      std::span<const uint8_t> salt, std::span<const uint8_t> auth_key) {
  if (enc_key.size() != kMasterKeyLength || salt.size() != SaltLength(profile)) {
    return base::Fail("srtp session key or salt has the wrong length", "srtp");
  }
  Transform t;
  t.profile = profile;
  std::copy(salt.begin(), salt.end(), t.salt.begin());
  const std::span<const uint8_t, 16> key(enc_key.data(), 16);
  if (profile == Profile::AeadAes128Gcm) {
    t.gcm = AesGcm::Create(key);
    if (!t.gcm) return base::Fail("failed to key AES-GCM", "srtp");
  } else {
    if (auth_key.size() != kAuthKeyLength) return base::Fail("srtp auth key has the wrong length", "srtp");
    t.ctr = AesCtr::Create(key);
    if (!t.ctr) return base::Fail("failed to key AES-CTR", "srtp");
    t.auth.emplace(auth_key);
  }
  return t;
}

base::Result<Transform> DeriveTransform(Profile profile, std::span<const uint8_t, 16> master_key,
                                        std::span<const uint8_t> master_salt, bool rtcp) {
  std::array<uint8_t, 16> enc{};
  std::array<uint8_t, kMaxSaltLength> salt{};
  std::array<uint8_t, kAuthKeyLength> auth{};
  const size_t salt_len = SaltLength(profile);
  const bool gcm = profile == Profile::AeadAes128Gcm;
  // The RTCP labels sit three above the RTP ones, so the same three calls derive either set.
  const auto label = [rtcp](KdfLabel rtp_label) { return KdfLabel(uint8_t(rtp_label) + (rtcp ? 3 : 0)); };
  // && stops at the first failed derivation, and GCM skips the auth key derivation.
  const bool ok = DeriveSessionKey(master_key, master_salt, label(KdfLabel::kRtpEncryption), enc) &&
                  DeriveSessionKey(master_key, master_salt, label(KdfLabel::kRtpSalt), {salt.data(), salt_len}) &&
                  (gcm || DeriveSessionKey(master_key, master_salt, label(KdfLabel::kRtpAuthentication), auth));
  // The session keys are wiped on both paths, after MakeTransform has copied them into the ciphers
  // and the salt.
  auto t = ok ? MakeTransform(profile, enc, {salt.data(), salt_len}, gcm ? std::span<const uint8_t>() : auth)
              : base::Fail("srtp key derivation failed", "srtp");
  OPENSSL_cleanse(enc.data(), enc.size());
  OPENSSL_cleanse(salt.data(), salt.size());
  OPENSSL_cleanse(auth.data(), auth.size());
  return t;
}

// Per-SSRC state for SRTP: the unwrapper turns 16-bit sequence numbers into the 48-bit index, and
// the window rejects indexes already accepted.
struct RtpStream {
  uint32_t ssrc = 0;
  rtp::SeqUnwrapper index;  // packet index = ROC * 65536 + SEQ
  ReplayWindow<Context::kReplayWindow> window;
};

struct RtcpStream {
  uint32_t ssrc = 0;
  // Next SRTCP index to send from this SSRC, starting at 0. The window covers received packets.
  uint32_t next_index = 0;  // outbound
  ReplayWindow<Context::kReplayWindow> window;
};

// Linear search; the number of streams is capped by kMaxStreams.
template <class Stream>
Stream* FindStream(std::vector<Stream>& streams, uint32_t ssrc) {
  for (auto& s : streams) {
    if (s.ssrc == ssrc) return &s;
  }
  return nullptr;
}

// Returns nullptr once kMaxStreams streams exist. Because emplace_back may reallocate, pointers
// from earlier calls are not used after this.
template <class Stream>
Stream* AddStream(std::vector<Stream>& streams, uint32_t ssrc) {
  if (streams.size() >= Context::kMaxStreams) return nullptr;
  streams.emplace_back();
  streams.back().ssrc = ssrc;
  return &streams.back();
}

}  // namespace

const char* ToString(Failure f) {
  switch (f) {
    case Failure::kTooShort: return "packet too short";
    case Failure::kBadHeader: return "malformed header";
    case Failure::kBufferTooSmall: return "no room for the authentication tag";
    case Failure::kAuthFailed: return "authentication failed";
    case Failure::kReplayed: return "replayed packet";
    case Failure::kTooManyStreams: return "too many streams";
    case Failure::kIndexExhausted: return "srtcp index exhausted";
    case Failure::kCrypto: return "crypto operation failed";
  }
  return "unknown";
}

struct Context::Impl {
  Profile profile;
  Transform rtp;
  Transform rtcp;
  std::vector<RtpStream> rtp_streams;
  std::vector<RtcpStream> rtcp_streams;
  DropCounters drops;

  // Counts and returns one failure. Only the Unprotect paths call this, so outbound failures are
  // never counted. Reasons without their own counter, such as kCrypto, go to other.
  std::unexpected<Failure> Drop(Failure f) {
    switch (f) {
      case Failure::kTooShort: ++drops.too_short; break;
      case Failure::kBadHeader: ++drops.bad_header; break;
      case Failure::kAuthFailed: ++drops.auth_failed; break;
      case Failure::kReplayed: ++drops.replayed; break;
      case Failure::kTooManyStreams: ++drops.too_many_streams; break;
      default: ++drops.other; break;
    }
    return std::unexpected(f);
  }

  Result ProtectRtp(std::span<uint8_t> buf, size_t len);
  Result UnprotectRtp(std::span<uint8_t> pkt);
  Result ProtectRtcp(std::span<uint8_t> buf, size_t len);
  Result UnprotectRtcp(std::span<uint8_t> pkt);
};

// buf holds the RTP packet in its first len bytes and must have room for the tag after it. Returns
// the protected length, len plus the tag. The stream's index advances before encryption, so a
// later crypto failure still uses up that index.
Result Context::Impl::ProtectRtp(std::span<uint8_t> buf, size_t len) {
  const size_t tag_len = TagLength(profile);
  if (len > buf.size()) return std::unexpected(Failure::kBufferTooSmall);
  const auto header = rtp::HeaderSize(buf.first(len));
  if (!header) return std::unexpected(Failure::kBadHeader);
  if (buf.size() < len + tag_len) return std::unexpected(Failure::kBufferTooSmall);
  // The SSRC is read only after HeaderSize has accepted the header, which covers these bytes.
  const uint32_t ssrc = rtp::ReadU32(&buf[8]);
  RtpStream* s = FindStream(rtp_streams, ssrc);
  if (!s && !(s = AddStream(rtp_streams, ssrc))) return std::unexpected(Failure::kTooManyStreams);
  // Update returns the unwrapped index ROC * 65536 + SEQ. For example, after sequence 65535,
  // sequence 2 gives 65538 (ROC 1).
  const uint64_t index = uint64_t(s->index.Update(rtp::ReadU16(&buf[2])));
  uint8_t* payload = buf.data() + *header;
  const size_t payload_len = len - *header;
  if (profile == Profile::AeadAes128Gcm) {
    // GCM: the whole header, extensions included, is the AAD. The payload is encrypted in place
    // and the tag goes straight after the packet.
    if (!rtp.gcm->Seal(rtp.GcmIv(ssrc, index), buf.first(*header), {}, payload, payload_len, buf.data() + len)) {
      return std::unexpected(Failure::kCrypto);
    }
  } else {
    // AES-CM encrypts first, then authenticates the header and ciphertext followed by the 4-byte
    // ROC, as RFC 3711 requires. The tag is the HMAC truncated to tag_len.
    if (!rtp.ctr->Apply(rtp.CtrIv(ssrc, index), payload, payload_len)) return std::unexpected(Failure::kCrypto);
    uint8_t roc[4];
    rtp::WriteU32(roc, uint32_t(index >> 16));
    uint8_t mac[HmacSha1::kDigestSize];
    rtp.auth->Compute(buf.first(len), roc, mac);
    std::copy_n(mac, tag_len, buf.data() + len);
  }
  return len + tag_len;
}

// pkt is one whole SRTP packet, decrypted in place. The result is its length without the tag.
// Stream state (ROC and replay window) changes only after the packet has authenticated and passed
// the replay check, so a forged packet can neither move the index nor create a stream.
Result Context::Impl::UnprotectRtp(std::span<uint8_t> pkt) {
  const size_t tag_len = TagLength(profile);
  // A shorter packet cannot hold a fixed header and a tag.
  if (pkt.size() < rtp::kFixedHeaderSize + tag_len) return Drop(Failure::kTooShort);
  if ((pkt[0] >> 6) != 2) return Drop(Failure::kBadHeader);
  const size_t len = pkt.size() - tag_len;
  const uint32_t ssrc = rtp::ReadU32(&pkt[8]);
  const uint16_t seq = rtp::ReadU16(&pkt[2]);
  RtpStream* s = FindStream(rtp_streams, ssrc);
  // Rollover counter estimate (RFC 3711 3.3.1): the index closest to the highest one seen.
  const int64_t guessed = s ? s->index.Peek(seq) : int64_t(seq);
  if (guessed < 0) return Drop(Failure::kReplayed);  // before the stream's first packet
  const uint64_t index = uint64_t(guessed);
  const uint8_t* tag = pkt.data() + len;
  if (profile == Profile::AeadAes128Gcm) {
    // The header is the AAD, so its length has to be known before the tag can be checked.
    const auto header = rtp::HeaderSize(pkt.first(len));
    if (!header) return Drop(Failure::kBadHeader);
    // The tag covers header and payload, so a wrong index guess shows up here as an authentication
    // failure.
    if (!rtp.gcm->Open(rtp.GcmIv(ssrc, index), pkt.first(*header), {}, pkt.data() + *header, len - *header, tag)) {
      return Drop(Failure::kAuthFailed);
    }
    // Replay is judged only for authenticated packets, so forged packets are counted as auth
    // failures, not replays.
    if (s && !s->window.Check(index)) return Drop(Failure::kReplayed);
  } else {
    uint8_t roc[4];
    rtp::WriteU32(roc, uint32_t(index >> 16));
    uint8_t mac[HmacSha1::kDigestSize];
    rtp.auth->Compute(pkt.first(len), roc, mac);
    // Constant-time comparison of the truncated tag.
    if (CRYPTO_memcmp(mac, tag, tag_len) != 0) return Drop(Failure::kAuthFailed);
    if (s && !s->window.Check(index)) return Drop(Failure::kReplayed);
    // Under AES-CM the header length is needed only for decryption, so it is parsed after the tag
    // has been checked.
    const auto header = rtp::HeaderSize(pkt.first(len));
    if (!header) return Drop(Failure::kBadHeader);
    if (!rtp.ctr->Apply(rtp.CtrIv(ssrc, index), pkt.data() + *header, len - *header)) return Drop(Failure::kCrypto);
  }
  // A new SSRC gets its state only now. When the stream table is full, the already-decrypted
  // packet is still dropped.
  if (!s && !(s = AddStream(rtp_streams, ssrc))) return Drop(Failure::kTooManyStreams);
  s->index.Update(seq);
  s->window.Accept(index);
  return len;
}

// buf holds the RTCP packet in its first len bytes and needs room for the tag and the 4-byte index
// word. Returns len plus both. The layouts differ by profile, as the comments below show.
Result Context::Impl::ProtectRtcp(std::span<uint8_t> buf, size_t len) {
  const size_t tag_len = TagLength(profile);
  if (len > buf.size()) return std::unexpected(Failure::kBufferTooSmall);
  // The 8-byte header (common header and sender SSRC) stays in the clear and must be present.
  if (len < kRtcpHeaderSize || (buf[0] >> 6) != 2) return std::unexpected(Failure::kBadHeader);
  if (buf.size() < len + tag_len + kRtcpIndexLength) return std::unexpected(Failure::kBufferTooSmall);
  const uint32_t ssrc = rtp::ReadU32(&buf[4]);
  RtcpStream* s = FindStream(rtcp_streams, ssrc);
  if (!s && !(s = AddStream(rtcp_streams, ssrc))) return std::unexpected(Failure::kTooManyStreams);
  // Once index 0x7fffffff has been used, the stream cannot send again under this key. The stream
  // is still created first, so it counts toward the cap.
  if (s->next_index > kMaxRtcpIndex) return std::unexpected(Failure::kIndexExhausted);
  const uint32_t index = s->next_index++;
  uint8_t trailer[kRtcpIndexLength];
  // The E flag is always set, so outbound SRTCP is always encrypted.
  rtp::WriteU32(trailer, kEncryptedFlag | index);
  uint8_t* body = buf.data() + kRtcpHeaderSize;
  const size_t body_len = len - kRtcpHeaderSize;
  if (profile == Profile::AeadAes128Gcm) {
    // header | ciphertext | tag | E+index; the E+index word is authenticated as AAD.
    if (!rtcp.gcm->Seal(rtcp.GcmIv(ssrc, index), buf.first(kRtcpHeaderSize), trailer, body, body_len,
                        buf.data() + len)) {
      return std::unexpected(Failure::kCrypto);
    }
    std::copy_n(trailer, kRtcpIndexLength, buf.data() + len + tag_len);
  } else {
    // header | ciphertext | E+index | tag
    if (!rtcp.ctr->Apply(rtcp.CtrIv(ssrc, index), body, body_len)) return std::unexpected(Failure::kCrypto);
    std::copy_n(trailer, kRtcpIndexLength, buf.data() + len);
    uint8_t mac[HmacSha1::kDigestSize];
    // The HMAC covers the header, the ciphertext and the E+index word, but not the tag.
    rtcp.auth->Compute(buf.first(len + kRtcpIndexLength), {}, mac);
    std::copy_n(mac, tag_len, buf.data() + len + kRtcpIndexLength);
  }
  return len + tag_len + kRtcpIndexLength;
}

// pkt is one whole SRTCP packet. len is the plain RTCP length: the packet minus the tag and index
// word. The index word sits after the tag for GCM and before it for AES-CM.
Result Context::Impl::UnprotectRtcp(std::span<uint8_t> pkt) {
  const size_t tag_len = TagLength(profile);
  if (pkt.size() < kRtcpHeaderSize + tag_len + kRtcpIndexLength) return Drop(Failure::kTooShort);
  if ((pkt[0] >> 6) != 2) return Drop(Failure::kBadHeader);
  const uint32_t ssrc = rtp::ReadU32(&pkt[4]);
  const bool gcm = profile == Profile::AeadAes128Gcm;
  const size_t len = pkt.size() - tag_len - kRtcpIndexLength;  // plain RTCP length
  const uint8_t* trailer = gcm ? pkt.data() + len + tag_len : pkt.data() + len;
  const uint32_t word = rtp::ReadU32(trailer);
  const bool encrypted = (word & kEncryptedFlag) != 0;
  // Masking off the E flag leaves the 31-bit index used for the IV and the replay window.
  const uint32_t index = word & kMaxRtcpIndex;
  if (gcm) {
    // Unencrypted SRTCP under GCM authenticates the whole packet as AAD.
    const std::span<const uint8_t> trailer_span(trailer, kRtcpIndexLength);
    // Encrypted: the header and index word are AAD and the body is decrypted. Unencrypted: the
    // whole plain packet and index word are AAD and nothing is decrypted. In both cases the tag
    // starts at len.
    const bool ok = encrypted ? rtcp.gcm->Open(rtcp.GcmIv(ssrc, index), pkt.first(kRtcpHeaderSize), trailer_span,
                                               pkt.data() + kRtcpHeaderSize, len - kRtcpHeaderSize, pkt.data() + len)
                              : rtcp.gcm->Open(rtcp.GcmIv(ssrc, index), pkt.first(len), trailer_span, nullptr, 0,
                                               pkt.data() + len);
    if (!ok) return Drop(Failure::kAuthFailed);
  } else {
    uint8_t mac[HmacSha1::kDigestSize];
    rtcp.auth->Compute(pkt.first(len + kRtcpIndexLength), {}, mac);
    // The tag follows the index word, and the HMAC covers everything before it.
    if (CRYPTO_memcmp(mac, pkt.data() + len + kRtcpIndexLength, tag_len) != 0) return Drop(Failure::kAuthFailed);
  }
  RtcpStream* s = FindStream(rtcp_streams, ssrc);
  // Replay is checked only after authentication.
  if (s && !s->window.Check(index)) return Drop(Failure::kReplayed);
  // AES-CM decrypts only when the E flag is set; unencrypted SRTCP comes back unchanged.
  if (!gcm && encrypted &&
      !rtcp.ctr->Apply(rtcp.CtrIv(ssrc, index), pkt.data() + kRtcpHeaderSize, len - kRtcpHeaderSize)) {
    return Drop(Failure::kCrypto);
  }
  // A new SSRC is recorded only after authentication and the replay check have passed.
  if (!s && !(s = AddStream(rtcp_streams, ssrc))) return Drop(Failure::kTooManyStreams);
  s->window.Accept(index);
  return len;
}

// Checks the master key and salt lengths. It then derives the RTP and RTCP transforms from the
// same master key with their separate labels; either failure ends creation.
base::Result<Context> Context::Create(Profile profile, std::span<const uint8_t> master_key,
                                      std::span<const uint8_t> master_salt) {
  if (master_key.size() != kMasterKeyLength || master_salt.size() != SaltLength(profile)) {
    return base::Fail(std::string("srtp master key or salt has the wrong length for ") + ToString(profile),
                      "srtp");
  }
  const std::span<const uint8_t, 16> key(master_key.data(), 16);
  auto rtp = DeriveTransform(profile, key, master_salt, false);
  if (!rtp) return std::unexpected(rtp.error());
  auto rtcp = DeriveTransform(profile, key, master_salt, true);
  if (!rtcp) return std::unexpected(rtcp.error());
  // Aggregate order: profile, rtp, rtcp, then empty stream lists and zeroed drop counters.
  auto impl = std::make_unique<Impl>(Impl{profile, std::move(*rtp), std::move(*rtcp), {}, {}, {}});
  // Room for a few SSRCs up front. Growth past that reallocates, which is why stream pointers are
  // taken afresh on each call.
  impl->rtp_streams.reserve(4);
  impl->rtcp_streams.reserve(4);
  return Context(std::move(impl));
}

// Uses session keys already derived. MakeTransform checks their lengths, so a wrong-length key
// fails here instead of being derived from.
base::Result<Context> Context::FromSessionKeys(Profile profile, const SessionKeySet& rtp_keys,
                                               const SessionKeySet& rtcp_keys) {
  auto rtp = MakeTransform(profile, rtp_keys.encryption_key, rtp_keys.salt, rtp_keys.auth_key);
  if (!rtp) return std::unexpected(rtp.error());
  auto rtcp = MakeTransform(profile, rtcp_keys.encryption_key, rtcp_keys.salt, rtcp_keys.auth_key);
  if (!rtcp) return std::unexpected(rtcp.error());
  return Context(std::make_unique<Impl>(Impl{profile, std::move(*rtp), std::move(*rtcp), {}, {}, {}}));
}

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving hands over the Impl, and the moved-from Context is left with a null impl_.
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;
Context::~Context() = default;

Result Context::ProtectRTP(std::span<uint8_t> buffer, size_t length) { return impl_->ProtectRtp(buffer, length); }
Result Context::UnprotectRTP(std::span<uint8_t> packet) { return impl_->UnprotectRtp(packet); }
Result Context::ProtectRTCP(std::span<uint8_t> buffer, size_t length) { return impl_->ProtectRtcp(buffer, length); }
Result Context::UnprotectRTCP(std::span<uint8_t> packet) { return impl_->UnprotectRtcp(packet); }
Profile Context::GetProfile() const { return impl_->profile; }
// These counters reflect inbound failures only; Protect failures reach the caller as the returned
// Failure.
const DropCounters& Context::Drops() const { return impl_->drops; }

}  // namespace webrtc::srtp
