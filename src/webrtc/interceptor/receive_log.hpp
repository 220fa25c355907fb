#pragma once
// Which of the last N sequence numbers of one stream arrived, for NACK generation. Sequence
// numbers are extended to 64 bits once (through the shared unwrapper), so the window logic
// never deals with wrap-around.
#include <cstdint>
#include <vector>

#include "webrtc/rtp/seq_num.hpp"

namespace webrtc::interceptor {

class ReceiveLog {
 public:
  // `size` is rounded up to a power of two.
  explicit ReceiveLog(size_t size);

  void Add(uint16_t seq);

  // Calls `f(seq)` for each missing sequence number in the window, oldest first, that has
  // been asked for fewer than `maxRequests` times, leaving out the newest `skipLast`
  // numbers (they may only be reordered), and counts the request.
  template <class F>
  void ForEachMissing(unsigned maxRequests, unsigned skipLast, F&& f);

  size_t Size() const { return requests_.size(); }

 private:
  size_t Slot(int64_t ext) const { return size_t(ext) & (requests_.size() - 1); }
  bool Received(int64_t ext) const { return (bits_[Slot(ext) >> 6] >> (Slot(ext) & 63)) & 1; }
  void Set(int64_t ext, bool received);

  rtp::SeqUnwrapper unwrap_;
  bool started_ = false;
  int64_t first_ = 0;    // extended number of the oldest packet worth asking about
  int64_t highest_ = 0;  // extended number of the newest packet received
  std::vector<uint64_t> bits_;
  std::vector<uint8_t> requests_;  // NACKs sent per slot for the number it now stands for
};

template <class F>
void ReceiveLog::ForEachMissing(unsigned maxRequests, unsigned skipLast, F&& f) {
  if (!started_) return;
  const int64_t window_start = highest_ - int64_t(requests_.size()) + 1;
  const int64_t from = first_ > window_start ? first_ : window_start;
  for (int64_t ext = from; ext <= highest_ - int64_t(skipLast); ++ext) {
    if (Received(ext)) continue;
    uint8_t& n = requests_[Slot(ext)];
    if (n >= maxRequests) continue;
    ++n;
    f(uint16_t(ext));
  }
}

}  // namespace webrtc::interceptor
