#pragma once
// Outgoing RTP numbering of a sample track. Timestamps follow the frames' durations, not the
// source's timestamps; lost source packets show as a gap in sequence and time.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace webrtc {

class SampleNumbering {
 public:
  SampleNumbering(uint32_t clockRate, uint16_t firstSequence, uint32_t firstTimestamp)
      : clockRate_(clockRate), sequence_(firstSequence), timestamp_(firstTimestamp) {}

  struct Frame {
    uint16_t firstSequence = 0;
    uint32_t timestamp = 0;
  };

  // Numbers a frame of `packets` packets: skips `droppedBefore` sequence numbers and as many
  // frame durations, stamps the frame, then moves on by its duration. Fractions of a tick are
  // carried to the next frame so that the clock does not drift.
  Frame Next(std::chrono::nanoseconds duration, uint16_t droppedBefore, size_t packets);

 private:
  void Advance(std::chrono::nanoseconds duration, uint64_t times);

  uint32_t clockRate_;
  uint16_t sequence_;
  uint32_t timestamp_;
  uint64_t carry_ = 0;  // nanoseconds x clock rate not yet a whole tick, below 1e9
};

}  // namespace webrtc
