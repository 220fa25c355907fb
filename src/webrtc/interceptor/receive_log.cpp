#include "webrtc/interceptor/receive_log.hpp"

#include <algorithm>

namespace webrtc::interceptor {

ReceiveLog::ReceiveLog(size_t size) {
  size_t p = 64;
  while (p < size) p <<= 1;
  bits_.assign(p / 64, 0);
  requests_.assign(p, 0);
}

void ReceiveLog::Set(int64_t ext, bool received) {
  const size_t s = Slot(ext);
  if (received) {
    bits_[s >> 6] |= uint64_t(1) << (s & 63);
  } else {
    bits_[s >> 6] &= ~(uint64_t(1) << (s & 63));
  }
  requests_[s] = 0;
}

void ReceiveLog::Add(uint16_t seq) {
  const int64_t size = int64_t(requests_.size());
  const int64_t ext = unwrap_.Update(seq);
  if (!started_) {
    started_ = true;
    first_ = highest_ = ext;
    Set(ext, true);
    return;
  }
  if (ext > highest_) {
    if (ext - highest_ >= size) {
      // A jump past the whole window (a sender restart, a long outage): what fell out of
      // the window cannot be recovered, so start over rather than NACK a window of ghosts.
      std::fill(bits_.begin(), bits_.end(), 0);
      std::fill(requests_.begin(), requests_.end(), 0);
      first_ = ext;
    } else {
      for (int64_t missing = highest_ + 1; missing < ext; ++missing) Set(missing, false);
    }
    highest_ = ext;
    Set(ext, true);
    return;
  }
  // Late or duplicate: record it when it is still inside the window.
  if (ext > highest_ - size && ext >= first_) Set(ext, true);
}

}  // namespace webrtc::interceptor
