#pragma once
// Outgoing RTP numbering of a local sample track: the sequence number and the running RTP
// timestamp. Timestamps follow the frames' durations, not the source's timestamps; packets
// lost before a frame show to viewers as a gap in both.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace webrtc::codec {

class SampleNumbering {
 public:
  SampleNumbering(uint16_t firstSequence, uint32_t firstTimestamp)
      : sequence_(firstSequence), timestamp_(firstTimestamp) {}

  struct Stamp {
    uint16_t firstSequence = 0;  // of the frame's first packet; the others follow
    uint32_t timestamp = 0;      // shared by all the frame's packets
  };

  // Numbers one frame of `packets` packets. First skips `droppedBefore` sequence numbers and
  // as many frame durations of time, then stamps the frame, then moves on by the frame's
  // duration. Time is kept as exact ns × rate, so fractions of a tick carry over to the next
  // frame and the clock never drifts. A duration of 0 or less moves time by nothing.
  Stamp Next(std::chrono::nanoseconds duration, uint16_t droppedBefore, uint32_t clockRate, size_t packets);

 private:
  void AdvanceTime(std::chrono::nanoseconds duration, uint64_t times, uint32_t clockRate);

  uint16_t sequence_;
  uint32_t timestamp_;
  uint64_t carry_ = 0;  // the part of a tick not yet counted, in billionths of a tick
};

}  // namespace webrtc::codec
