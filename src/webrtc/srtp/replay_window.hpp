#pragma once
// Sliding replay window over packet indices (RFC 3711 3.3.2): accepts an index newer than
// any seen, or one within the last N that has not been seen yet.
#include <array>
#include <cstddef>
#include <cstdint>

namespace webrtc::srtp {

template <size_t N>
class ReplayWindow {
  static_assert(N % 64 == 0, "window is whole 64-bit words");

 public:
  // True when `index` may be accepted. Does not record it: call Accept() once the packet
  // has been authenticated, so forged packets cannot move the window.
  bool Check(uint64_t index) const {
    if (!started_ || index > top_) return true;
    if (top_ - index >= N) return false;
    return !Test(index);
  }

  void Accept(uint64_t index) {
    if (!started_) {
      started_ = true;
      top_ = index;
    } else if (index > top_) {
      if (index - top_ >= N) {
        bits_.fill(0);
      } else {
        for (uint64_t i = top_ + 1; i <= index; ++i) Clear(i);
      }
      top_ = index;
    }
    Set(index);
  }

  uint64_t Top() const { return top_; }

 private:
  bool Test(uint64_t i) const { return (bits_[(i % N) / 64] >> (i % 64)) & 1; }
  void Set(uint64_t i) { bits_[(i % N) / 64] |= uint64_t(1) << (i % 64); }
  void Clear(uint64_t i) { bits_[(i % N) / 64] &= ~(uint64_t(1) << (i % 64)); }

  std::array<uint64_t, N / 64> bits_{};
  uint64_t top_ = 0;
  bool started_ = false;
};

}  // namespace webrtc::srtp
