/*
 * Parses and serializes payload-specific feedback. PLI and FIR are both read and written, and REMB
 * is only read. Each Parse first goes through ParseFeedback with its own FMT, then checks the FCI
 * layout of its message.
 */
#include "webrtc/rtp/rtcp_psfb.hpp"

#include <cstring>

#include "webrtc/rtp/byte_io.hpp"

namespace webrtc::rtcp {

using rtp::ReadU32;
using rtp::WriteU32;

std::optional<Pli> Pli::Parse(const CommonHeader& h) {
  auto fb = ParseFeedback(h, kPayloadFeedback, kFmt);
  if (!fb) return std::nullopt;
  // Any FCI bytes after the two SSRCs are accepted and ignored.
  return Pli{fb->sender_ssrc, fb->media_ssrc};
}

size_t Pli::Serialize(std::span<uint8_t> out) const {
  if (out.size() < Size()) return 0;
  WriteHeader(out.data(), kFmt, kPayloadFeedback, Size());
  WriteU32(&out[4], sender_ssrc);
  WriteU32(&out[8], media_ssrc);
  return Size();
}

std::optional<Fir> Fir::Parse(const CommonHeader& h) {
  auto fb = ParseFeedback(h, kPayloadFeedback, kFmt);
  // FIR entries are 8 bytes each: an SSRC, a sequence number and three reserved bytes. At least
  // one entry is required, and the media SSRC is not kept.
  if (!fb || fb->fci.empty() || fb->fci.size() % 8 != 0) return std::nullopt;
  Fir fir;
  fir.sender_ssrc = fb->sender_ssrc;
  // Only the SSRC and the byte at offset 4 are read; the reserved bytes are skipped.
  for (size_t i = 0; i < fb->fci.size(); i += 8) fir.entries.push_back(Entry{ReadU32(&fb->fci[i]), fb->fci[i + 4]});
  return fir;
}

size_t Fir::Serialize(std::span<uint8_t> out) const {
  const size_t size = Size();
  if (out.size() < size || entries.empty()) return 0;
  uint8_t* p = out.data();
  // Zeroing first leaves the media SSRC field (offsets 8..11) and each entry's reserved bytes at
  // 0, since only the other fields are written.
  std::memset(p, 0, size);
  WriteHeader(p, kFmt, kPayloadFeedback, size);
  WriteU32(p + 4, sender_ssrc);
  for (size_t i = 0; i < entries.size(); ++i) {
    WriteU32(p + 12 + 8 * i, entries[i].ssrc);
    p[16 + 8 * i] = entries[i].seq_nr;
  }
  return size;
}

std::optional<Remb> Remb::Parse(const CommonHeader& h) {
  auto fb = ParseFeedback(h, kPayloadFeedback, kFmt);
  if (!fb || fb->fci.size() < 8 || std::memcmp(fb->fci.data(), "REMB", 4) != 0) return std::nullopt;
  const auto fci = fb->fci;
  const size_t n = fci[4];
  // After the 8 fixed FCI bytes come n SSRCs of 4 bytes each; a shorter FCI is rejected.
  if (fci.size() < 8 + 4 * n) return std::nullopt;
  const uint8_t exp = fci[5] >> 2;
  // The exponent is the top 6 bits of byte 5, and the mantissa is the other 18 bits. Bytes 0x04
  // 0x00 0x64 give exp 1 and mantissa 100, so 200 bps.
  const uint64_t mantissa = (uint64_t(fci[5] & 0x03) << 16) | (uint64_t(fci[6]) << 8) | fci[7];
  // 18-bit mantissa shifted by up to 63 would overflow; such a value means "unlimited".
  if (exp > 46) return std::nullopt;
  Remb r;
  r.sender_ssrc = fb->sender_ssrc;
  r.bitrate_bps = mantissa << exp;
  for (size_t i = 0; i < n; ++i) r.ssrcs.push_back(ReadU32(&fci[8 + 4 * i]));
  return r;
}

}  // namespace webrtc::rtcp
