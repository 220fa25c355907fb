/*
 * Converts lists of lost RTP sequence numbers to and from Generic NACK PID/BLP items. It also
 * parses and serializes the NACK message through the shared feedback header helpers.
 */
#include "webrtc/rtp/rtcp_nack.hpp"

#include "webrtc/rtp/byte_io.hpp"
#include "webrtc/rtp/seq_num.hpp"

namespace webrtc::rtcp {

Nack Nack::FromSequenceNumbers(uint32_t sender_ssrc, uint32_t media_ssrc,
                               std::span<const uint16_t> seqs) {
  Nack n;
  n.sender_ssrc = sender_ssrc;
  n.media_ssrc = media_ssrc;
  for (uint16_t seq : seqs) {
    if (!n.items.empty()) {
      Item& last = n.items.back();
      // Only the last item is extended. For 100, 101, 117, 118: 101 gives d=1 and sets bit 0 of
      // item 100, 117 gives d=17 and opens item 117, and 118 sets bit 0 of that item. Any
      // difference outside 1..16 opens a new item.
      const int32_t d = rtp::SeqDiff(seq, last.pid);
      if (d == 0) continue;
      if (d >= 1 && d <= 16) {
        last.blp = uint16_t(last.blp | (1u << (d - 1)));
        continue;
      }
    }
    n.items.push_back(Item{seq, 0});
  }
  return n;
}

std::optional<Nack> Nack::Parse(const CommonHeader& h) {
  auto fb = ParseFeedback(h, kRtpFeedback, kFmt);
  // Each item takes exactly 4 bytes, and a NACK without items is rejected.
  if (!fb || fb->fci.empty() || fb->fci.size() % 4 != 0) return std::nullopt;
  Nack n;
  n.sender_ssrc = fb->sender_ssrc;
  n.media_ssrc = fb->media_ssrc;
  n.items.reserve(fb->fci.size() / 4);
  for (size_t i = 0; i < fb->fci.size(); i += 4) {
    n.items.push_back(Item{rtp::ReadU16(&fb->fci[i]), rtp::ReadU16(&fb->fci[i + 2])});
  }
  return n;
}

size_t Nack::Serialize(std::span<uint8_t> out) const {
  const size_t size = Size();
  // A message with no items is not written; 0 is returned as for a short buffer.
  if (out.size() < size || items.empty()) return 0;
  uint8_t* p = out.data();
  WriteHeader(p, kFmt, kRtpFeedback, size);
  rtp::WriteU32(p + 4, sender_ssrc);
  rtp::WriteU32(p + 8, media_ssrc);
  for (size_t i = 0; i < items.size(); ++i) {
    rtp::WriteU16(p + 12 + 4 * i, items[i].pid);
    rtp::WriteU16(p + 14 + 4 * i, items[i].blp);
  }
  return size;
}

std::vector<uint16_t> Nack::LostSequenceNumbers() const {
  std::vector<uint16_t> out;
  for (const Item& item : items) {
    out.push_back(item.pid);
    for (int bit = 0; bit < 16; ++bit) {
      // The addition wraps in 16 bits: PID 65535 with bit 0 set yields 0.
      if (item.blp & (1u << bit)) out.push_back(uint16_t(item.pid + bit + 1));
    }
  }
  return out;
}

}  // namespace webrtc::rtcp
