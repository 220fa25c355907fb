/*
 * Parses and serializes RTCP SDES and BYE packets, converting between a parsed common header and
 * the Sdes and Bye values. Parse reads only the header's body and count, and returns nullopt when
 * a declared length runs past the body. Size computes the exact padded length. Serialize checks
 * that length and the count and text limits, zero-fills the buffer, then writes the header and
 * payload; it returns the bytes written, or 0 when it refuses. The zero fill supplies every null
 * terminator and pad byte, so the writers only place non-zero fields.
 */
#include "webrtc/rtp/rtcp_sdes_bye.hpp"

#include <cstring>

#include "webrtc/rtp/byte_io.hpp"

namespace webrtc::rtcp {
namespace {
// Example: CNAME "abc" needs 2 + 3 item bytes plus one null octet, which is 6, rounded up to 8, so
// 12 bytes in all. An empty CNAME gives the SSRC plus four zero bytes, which is 8.
size_t ChunkSize(const Sdes::Chunk& c) {
  // SSRC, the CNAME item, then at least one null octet up to the next word.
  return 4 + ((c.cname.empty() ? 0 : 2 + c.cname.size()) + 1 + 3) / 4 * 4;
}
}  // namespace

std::optional<Sdes> Sdes::Parse(const CommonHeader& h) {
  if (h.type != kSdes) return std::nullopt;
  Sdes sdes;
  sdes.chunks.reserve(h.count);
  const auto b = h.body;
  size_t i = 0;
  for (size_t n = 0; n < h.count; ++n) {
    if (i + 4 > b.size()) return std::nullopt;
    Chunk chunk;
    chunk.ssrc = rtp::ReadU32(&b[i]);
    i += 4;
    for (;;) {
      if (i >= b.size()) return std::nullopt;
      const uint8_t type = b[i];
      if (type == 0) break;
      // Both the two-byte item header and its text must fit in the body. A later CNAME item in the
      // same chunk overwrites an earlier one.
      if (i + 2 > b.size() || i + 2 + b[i + 1] > b.size()) return std::nullopt;
      const uint8_t len = b[i + 1];
      if (type == kCname) chunk.cname.assign(reinterpret_cast<const char*>(b.data() + i + 2), len);
      i += 2 + size_t(len);
    }
    // Example: a null octet at body offset 9 moves i to 12, and one at offset 12 moves it to 16.
    i = (i + 4) / 4 * 4;  // past the null octet(s) to the next word
    sdes.chunks.push_back(std::move(chunk));
  }
  return sdes;
}

size_t Sdes::Size() const {
  size_t size = kHeaderSize;
  for (const auto& c : chunks) size += ChunkSize(c);
  return size;
}

size_t Sdes::Serialize(std::span<uint8_t> out) const {
  const size_t size = Size();
  if (out.size() < size || chunks.size() > kMaxCount) return 0;
  for (const auto& c : chunks) {
    if (c.cname.size() > 255) return 0;
  }
  uint8_t* p = out.data();
  std::memset(p, 0, size);
  WriteHeader(p, uint8_t(chunks.size()), kSdes, size);
  size_t i = kHeaderSize;
  for (const auto& c : chunks) {
    rtp::WriteU32(p + i, c.ssrc);
    size_t j = i + 4;
    if (!c.cname.empty()) {
      p[j] = kCname;
      p[j + 1] = uint8_t(c.cname.size());
      std::memcpy(p + j + 2, c.cname.data(), c.cname.size());
    }
    i += ChunkSize(c);
  }
  return size;
}

std::optional<Bye> Bye::Parse(const CommonHeader& h) {
  if (h.type != kBye || h.body.size() < 4 * size_t(h.count)) return std::nullopt;
  Bye bye;
  bye.ssrcs.reserve(h.count);
  for (size_t n = 0; n < h.count; ++n) bye.ssrcs.push_back(rtp::ReadU32(&h.body[4 * n]));
  const auto rest = h.body.subspan(4 * size_t(h.count));
  // A length byte of 0 is read as no reason. Bytes after the reason text are ignored.
  if (!rest.empty() && rest[0] > 0) {
    if (size_t(rest[0]) + 1 > rest.size()) return std::nullopt;
    bye.reason.assign(reinterpret_cast<const char*>(&rest[1]), rest[0]);
  }
  return bye;
}

size_t Bye::Size() const {
  size_t size = kHeaderSize + 4 * ssrcs.size();
  if (!reason.empty()) size += (1 + reason.size() + 3) / 4 * 4;
  return size;
}

size_t Bye::Serialize(std::span<uint8_t> out) const {
  const size_t size = Size();
  if (out.size() < size || ssrcs.size() > kMaxCount || reason.size() > 255) return 0;
  uint8_t* p = out.data();
  std::memset(p, 0, size);
  WriteHeader(p, uint8_t(ssrcs.size()), kBye, size);
  for (size_t n = 0; n < ssrcs.size(); ++n) rtp::WriteU32(p + 4 + 4 * n, ssrcs[n]);
  if (!reason.empty()) {
    uint8_t* r = p + 4 + 4 * ssrcs.size();
    r[0] = uint8_t(reason.size());
    std::memcpy(r + 1, reason.data(), reason.size());
  }
  return size;
}

}  // namespace webrtc::rtcp
