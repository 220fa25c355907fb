/*
 * Assigns RTP sequence numbers and timestamps to outgoing frames. The timestamp advances by frame
 * durations in clock ticks, and the sub-tick remainder is carried in carry_.
 */
#include "webrtc/sample_numbering.hpp"

namespace webrtc {

void SampleNumbering::Advance(std::chrono::nanoseconds duration, uint64_t times) {
  if (duration.count() <= 0 || times == 0) return;
  constexpr unsigned __int128 kNanos = 1'000'000'000;
  // Example at 90 kHz: a 33,333,333 ns frame gives 2999 ticks with 999,970,000 carried over, so
  // the next such frame advances 3000.
  const unsigned __int128 total = static_cast<unsigned __int128>(duration.count()) * times * clockRate_ + carry_;
  timestamp_ += static_cast<uint32_t>(static_cast<uint64_t>(total / kNanos));  // wraps mod 2^32
  carry_ = static_cast<uint64_t>(total % kNanos);
}

SampleNumbering::Frame SampleNumbering::Next(std::chrono::nanoseconds duration, uint16_t droppedBefore,
                                             size_t packets) {
  // Example: at sequence 100 with 2 dropped and 3 packets, the frame starts at 102, and the next
  // frame starts at 105.
  sequence_ = static_cast<uint16_t>(sequence_ + droppedBefore);
  Advance(duration, droppedBefore);
  const Frame frame{sequence_, timestamp_};
  sequence_ = static_cast<uint16_t>(sequence_ + packets);
  Advance(duration, 1);
  return frame;
}

}  // namespace webrtc
