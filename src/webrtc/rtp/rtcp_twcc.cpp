/*
 * Builds, encodes and decodes transport-wide congestion control feedback. A receiver calls
 * SetBase, then AddReceivedPacket for each arrival; this fills packets_ with one entry per
 * sequence number from the base on, and fills gaps with lost entries. Serialize writes the fixed
 * fields, then the status chunks produced by EncodeChunks, then one delta per received packet,
 * padding to a word. ChunkCount runs the same EncodeChunks with a counting sink, so Size and
 * Serialize always agree on the chunk layout. Parse reverses this: it first expands chunks into
 * per-packet symbols, then reads the deltas those symbols announce.
 */
#include "webrtc/rtp/rtcp_twcc.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "webrtc/rtp/byte_io.hpp"
#include "webrtc/rtp/seq_num.hpp"

namespace webrtc::rtcp {
namespace {
constexpr size_t kFixedFciSize = 8;
constexpr size_t kMaxRunLength = 0x1fff;
constexpr size_t kOneBitCapacity = 14;
constexpr size_t kTwoBitCapacity = 7;
constexpr size_t kMaxStatusCount = 0xffff;

// Rounds toward minus infinity rather than zero. Example: FloorDiv(-1, 64000) is -1 / 64000 = 0,
// minus 1 because the remainder is non-zero and the signs differ, giving -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

void TransportFeedback::SetBase(uint16_t base_seq, int64_t reference_time_us, uint8_t feedback_count) {
  base_seq_ = base_seq;
  // 24 signed bits of 64 ms: wrap like the wire does; receivers only use differences.
  const int64_t ticks = FloorDiv(reference_time_us, kReferenceTickUs);
  // Keeps the low 24 bits sign-extended, as they appear on the wire. last_time_us_ below keeps the
  // full unwrapped value.
  reference_time_ = int32_t(uint32_t(ticks) << 8) >> 8;
  feedback_count_ = feedback_count;
  // Deltas are measured from the reference time rounded down to a 64 ms tick, not from the exact
  // time passed in.
  last_time_us_ = ticks * kReferenceTickUs;
  packets_.clear();
}

bool TransportFeedback::AddReceivedPacket(uint16_t seq, int64_t arrival_us) {
  // Distance from the next expected sequence number. A duplicate or an older packet gives a
  // negative value, and the call is refused before anything is changed.
  const int32_t ahead = rtp::SeqDiff(seq, uint16_t(base_seq_ + packets_.size()));
  if (ahead < 0 || packets_.size() + size_t(ahead) + 1 > kMaxStatusCount) return false;
  // Example: with last_time_us_ at 0, an arrival at 1100 us gives 4 ticks.
  const int64_t delta = FloorDiv(arrival_us - last_time_us_, kDeltaTickUs);
  if (delta < std::numeric_limits<int16_t>::min() || delta > std::numeric_limits<int16_t>::max()) return false;
  for (int32_t i = 0; i < ahead; ++i) packets_.push_back(PacketResult{uint16_t(base_seq_ + packets_.size()), false, 0});
  packets_.push_back(PacketResult{seq, true, int32_t(delta)});
  // Advancing by whole ticks rather than to arrival_us keeps rounding from accumulating. In the
  // example, the clock moves to 1000, so a later arrival at 1300 gives 1 tick.
  last_time_us_ += delta * kDeltaTickUs;
  return true;
}

uint8_t TransportFeedback::Symbol(const PacketResult& r) {
  if (!r.received) return 0;
  // The symbol value equals the number of delta bytes the packet needs: 0, 1 or 2.
  return r.delta_ticks >= 0 && r.delta_ticks <= 0xff ? 1 : 2;
}

// Greedy chunking: a run of 14 or more equal symbols (7 when a two-bit vector would be
// needed anyway) becomes a run-length chunk; otherwise the densest vector that fits.
template <class Sink>
void TransportFeedback::EncodeChunks(Sink&& sink) const {
  const size_t n = packets_.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t s = Symbol(packets_[i]);
    size_t run = 1;
    while (i + run < n && run < kMaxRunLength && Symbol(packets_[i + run]) == s) ++run;
    const size_t window = std::min(kOneBitCapacity, n - i);
    bool small_only = true;
    for (size_t k = 0; k < window; ++k) small_only = small_only && Symbol(packets_[i + k]) < 2;
    // Example: seven symbols of 1 followed by a 2 give run 7 and small_only false, so a run-length
    // chunk 0x2007 is emitted instead of a two-bit vector.
    if (run >= kOneBitCapacity || (run >= kTwoBitCapacity && !small_only)) {
      sink(uint16_t((s << 13) | run));
      i += run;
    } else if (small_only) {
      uint16_t chunk = 0x8000;
      // At the tail the window can be shorter than 14. The unused low bits stay 0, and Parse stops
      // at the status count, so they are never read as packets.
      for (size_t k = 0; k < window; ++k) chunk = uint16_t(chunk | (Symbol(packets_[i + k]) << (13 - k)));
      sink(chunk);
      i += window;
    } else {
      const size_t count = std::min(kTwoBitCapacity, n - i);
      uint16_t chunk = 0xc000;
      for (size_t k = 0; k < count; ++k) chunk = uint16_t(chunk | (Symbol(packets_[i + k]) << (12 - 2 * k)));
      sink(chunk);
      i += count;
    }
  }
}

size_t TransportFeedback::ChunkCount() const {
  size_t count = 0;
  EncodeChunks([&](uint16_t) { ++count; });
  return count;
}

size_t TransportFeedback::DeltaBytes() const {
  size_t bytes = 0;
  // Each received packet contributes 1 or 2 bytes, depending on its symbol.
  for (const auto& r : packets_) bytes += Symbol(r);
  return bytes;
}

size_t TransportFeedback::Size() const {
  // Example: 3 chunks and 5 one-byte deltas give header + 8 + 6 + 5 bytes, rounded up to a
  // multiple of 4.
  const size_t unpadded = kFeedbackHeaderSize + kFixedFciSize + 2 * ChunkCount() + DeltaBytes();
  return (unpadded + 3) / 4 * 4;
}

size_t TransportFeedback::Serialize(std::span<uint8_t> out) const {
  const size_t size = Size();
  if (out.size() < size || packets_.empty()) return 0;
  uint8_t* p = out.data();
  std::memset(p, 0, size);
  rtp::WriteU32(p + 4, sender_ssrc_);
  rtp::WriteU32(p + 8, media_ssrc_);
  rtp::WriteU16(p + 12, base_seq_);
  rtp::WriteU16(p + 14, uint16_t(packets_.size()));
  rtp::WriteU24(p + 16, uint32_t(reference_time_) & 0xffffff);
  p[19] = feedback_count_;
  size_t i = 20;
  EncodeChunks([&](uint16_t chunk) {
    rtp::WriteU16(p + i, chunk);
    i += 2;
  });
  for (const auto& r : packets_) {
    const uint8_t s = Symbol(r);
    if (s == 1) {
      p[i++] = uint8_t(r.delta_ticks);
    } else if (s == 2) {
      rtp::WriteU16(p + i, uint16_t(int16_t(r.delta_ticks)));
      i += 2;
    }
  }
  // Padded with the P bit and a count, as browsers send and expect it.
  const size_t pad = size - i;
  // Example: 29 written bytes in a 32-byte message give pad 3, stored in the last byte with the P
  // bit set in the header.
  if (pad) p[size - 1] = uint8_t(pad);
  WriteHeader(p, kFmt, kRtpFeedback, size, pad != 0);
  return size;
}

std::optional<TransportFeedback> TransportFeedback::Parse(const CommonHeader& h) {
  auto fb = ParseFeedback(h, kRtpFeedback, kFmt);
  if (!fb || fb->fci.size() < kFixedFciSize) return std::nullopt;
  const auto fci = fb->fci;
  TransportFeedback t(fb->sender_ssrc, fb->media_ssrc);
  t.base_seq_ = rtp::ReadU16(&fci[0]);
  const size_t count = rtp::ReadU16(&fci[2]);
  // Sign-extends the 24-bit field. Example: 0xFFFFFF becomes -1.
  t.reference_time_ = int32_t(rtp::ReadU24(&fci[4]) << 8) >> 8;
  t.feedback_count_ = fci[7];
  if (count == 0) return std::nullopt;
  // Each chunk covers at least one packet, so a count beyond the bytes present is a lie;
  // checking first keeps a hostile count from reserving memory.
  if (count > (fci.size() - kFixedFciSize) / 2 * kMaxRunLength) return std::nullopt;
  t.packets_.reserve(count);
  size_t i = kFixedFciSize;
  auto add = [&](uint8_t symbol) {
    // Symbols beyond the status count are dropped, so a final vector chunk that reaches past the
    // count is accepted.
    if (t.packets_.size() < count) {
      t.packets_.push_back(PacketResult{uint16_t(t.base_seq_ + t.packets_.size()), symbol != 0, symbol});
    }
  };
  while (t.packets_.size() < count) {
    if (i + 2 > fci.size()) return std::nullopt;
    const uint16_t chunk = rtp::ReadU16(&fci[i]);
    i += 2;
    if ((chunk & 0x8000) == 0) {
      const uint8_t s = (chunk >> 13) & 0x3;
      if (s == 3) return std::nullopt;
      // A run of length 0 adds nothing, and the loop goes on to the next chunk.
      for (size_t k = 0, run = chunk & 0x1fff; k < run; ++k) add(s);
    } else if ((chunk & 0x4000) == 0) {
      for (size_t k = 0; k < kOneBitCapacity; ++k) add((chunk >> (13 - k)) & 0x1);
    } else {
      for (size_t k = 0; k < kTwoBitCapacity; ++k) {
        const uint8_t s = (chunk >> (12 - 2 * k)) & 0x3;
        if (s == 3) return std::nullopt;
        add(s);
      }
    }
  }
  // The symbol was parked in delta_ticks; replace it with the delta it announces.
  for (auto& r : t.packets_) {
    const int32_t s = r.delta_ticks;
    if (s == 0) continue;
    if (i + size_t(s) > fci.size()) return std::nullopt;
    // One-byte deltas are unsigned (0..255 ticks), and two-byte deltas are signed. Any bytes after
    // the last delta, padding included, are ignored.
    r.delta_ticks = s == 1 ? fci[i] : int16_t(rtp::ReadU16(&fci[i]));
    i += size_t(s);
  }
  return t;
}

}  // namespace webrtc::rtcp
