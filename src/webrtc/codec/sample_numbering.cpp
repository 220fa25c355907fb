/*
 * Keeps the outgoing sequence number and RTP timestamp and moves them frame by frame in Next.
 * AdvanceTime converts nanoseconds to clock ticks in 128-bit integers and keeps the remainder in
 * carry_, so tick fractions add up.
 */
#include "webrtc/codec/sample_numbering.hpp"

namespace webrtc::codec {

void SampleNumbering::AdvanceTime(std::chrono::nanoseconds duration, uint64_t times, uint32_t clockRate) {
  if (duration.count() <= 0 || times == 0) return;
  // ns × rate / 1e9 ticks; at most 2^63 × 2^16 × 2^32, so 128 bits hold it exactly.
  constexpr unsigned __int128 kBillion = 1'000'000'000;
  const unsigned __int128 total =
      static_cast<unsigned __int128>(duration.count()) * times * clockRate + carry_;
  // Example at 90 kHz: 33,333,333 ns gives 2999 ticks and carries 999,970,000; the next frame then
  // gets 3000.
  timestamp_ += static_cast<uint32_t>(total / kBillion);  // RTP time wraps mod 2^32
  carry_ = static_cast<uint64_t>(total % kBillion);
}

SampleNumbering::Stamp SampleNumbering::Next(std::chrono::nanoseconds duration, uint16_t droppedBefore,
                                             uint32_t clockRate, size_t packets) {
  sequence_ = static_cast<uint16_t>(sequence_ + droppedBefore);
  AdvanceTime(duration, droppedBefore, clockRate);
  const Stamp stamp{sequence_, timestamp_};
  sequence_ = static_cast<uint16_t>(sequence_ + packets);
  AdvanceTime(duration, 1, clockRate);
  return stamp;
}

}  // namespace webrtc::codec
