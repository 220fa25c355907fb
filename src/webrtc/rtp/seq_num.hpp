#pragma once
// Sequence-number arithmetic with wrap-around. Every container or comparison keyed by a
// 16-bit RTP (or transport-wide) sequence number goes through these helpers.
#include <cstdint>
#include <optional>

namespace webrtc::rtp {

// Signed distance from `from` to `to` on the 16-bit circle, in [-32768, 32767].
constexpr int32_t SeqDiff(uint16_t to, uint16_t from) { return int16_t(uint16_t(to - from)); }

// True when `a` comes after `b`, taking wrap-around into account. Exactly half the circle
// away counts as newer when the raw value is larger, so the relation stays antisymmetric.
constexpr bool SeqIsNewer(uint16_t a, uint16_t b) {
  const uint16_t d = uint16_t(a - b);
  if (d == 0x8000) return a > b;
  return d != 0 && d < 0x8000;
}

// Strict weak ordering for sets and maps keyed by sequence number over a window smaller
// than half the circle.
struct SeqLess {
  constexpr bool operator()(uint16_t a, uint16_t b) const { return SeqIsNewer(b, a); }
};

// Extends 16-bit sequence numbers to a monotonic 64-bit count, picking for each input the
// value closest to the highest one seen. Peek() answers without committing, so a caller
// can act on the extended value (e.g. authenticate a packet) before Update() commits it.
class SeqUnwrapper {
 public:
  int64_t Peek(uint16_t seq) const {
    if (!last_) return seq;
    return *last_ + SeqDiff(seq, uint16_t(*last_));
  }
  // Returns the extended value of `seq` and remembers it when it is the highest so far.
  int64_t Update(uint16_t seq) {
    const int64_t v = Peek(seq);
    if (!last_ || v > *last_) last_ = v;
    return v;
  }
  std::optional<int64_t> Highest() const { return last_; }
  void Reset() { last_.reset(); }

 private:
  std::optional<int64_t> last_;
};

}  // namespace webrtc::rtp
