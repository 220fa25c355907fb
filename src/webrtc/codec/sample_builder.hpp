#pragma once
// Frame reassembler: rebuilds whole frames from the RTP packets of one incoming video track.
//
// Packets are held by sequence number in a ring (any arrival order, across the 16-bit wrap).
// A frame is a run of consecutive present packets that opens with a packet the depacketizer
// takes as a frame start and ends at the marker bit, or before the first packet with another
// timestamp. It is released once the packet after it is present, in sequence order, once.
// When the held window spans more than `maxLate` sequence numbers, or the oldest and newest
// held packets lie more than `maxDelay` apart in RTP time, the oldest packets are given up:
// a complete frame at the front is still released, anything else up to the next frame
// start is discarded.
//
// Dropped count: every sequence number passed over without being released in a frame,
// whether it arrived or not (lost, given up, or part of a frame that would not
// depacketize). It is reported with the next frame and then starts again from 0. Packets
// with an empty payload (padding) carry no media and are passed over without counting.
//
// Not thread-safe: one reassembler belongs to one reading task.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "webrtc/codec/depacketizer.hpp"
#include "webrtc/rtp/packet.hpp"

namespace webrtc::codec {

struct Frame {
  std::vector<uint8_t> data;
  std::chrono::nanoseconds duration{0};  // until the next present packet; 0 when none
  uint32_t rtpTimestamp = 0;
  uint16_t droppedBefore = 0;
};

struct SampleBuilderSettings {
  uint16_t maxLate = 500;  // sequence numbers the held window may span
  uint32_t clockRate = 90000;
  std::chrono::milliseconds maxDelay{2000};
  std::unique_ptr<Depacketizer> depacketizer;
};

// The time-delay limit in clock ticks: ms × rate / 1000, in integers (180000 at 90 kHz).
constexpr uint64_t DelayTicks(std::chrono::milliseconds delay, uint32_t clockRate) {
  return uint64_t(delay.count()) * clockRate / 1000;
}

class SampleBuilder {
 public:
  // Fails on a missing depacketizer, a clock rate of 0, a negative delay, or maxLate
  // outside 1..16384.
  static base::Result<SampleBuilder> Create(SampleBuilderSettings settings);

  // Copies what it needs of the packet (payload, timestamp, marker); the caller's buffer
  // may be reused at once. Packets older than the window and duplicates are ignored.
  void Push(const rtp::PacketView& packet);
  // The next released frame, or nothing.
  std::optional<Frame> Pop();
  // Makes every held packet final: complete frames are released (the last one with
  // duration 0 when no later packet exists), the rest is discarded.
  void Flush();

  uint64_t IgnoredPackets() const { return ignored_; }  // late or duplicate
  uint64_t FailedFrames() const { return failed_frames_; }  // frames that did not depacketize

 private:
  struct Slot {
    std::vector<uint8_t> payload;  // capacity kept for the next packet in this slot
    uint32_t timestamp = 0;
    bool present = false;
    bool marker = false;
    bool head = false;  // may start a frame
  };
  // Where the frame that opens at the front ends, if that is known yet.
  struct FrameEnd {
    uint16_t last = 0;
    bool known = false;  // marker seen or timestamp change seen
  };
  struct Ready {
    Frame frame;
    uint16_t packets = 0;
  };

  explicit SampleBuilder(SampleBuilderSettings settings);

  Slot& At(uint16_t seq) { return ring_[seq & mask_]; }
  int32_t Window() const { return uint16_t(newest_ - front_ + 1); }  // 0 when nothing is held
  bool Held(uint16_t seq) {
    const int32_t d = uint16_t(seq - front_);
    return d < Window() && At(seq).present;
  }
  std::optional<uint16_t> FirstPresent();
  std::optional<uint32_t> TimestampAfter(uint16_t seq);
  FrameEnd FindFrameEnd();
  void Advance();
  void GiveUpFront(std::optional<uint32_t> incomingTimestamp);
  void MakeRoomFor(uint16_t seq, uint32_t timestamp);
  void EnforceDelay();
  void Release(uint16_t last, std::optional<uint32_t> nextTimestamp);
  void Consume(uint16_t seq, bool counts);
  void Enqueue(Frame frame, uint16_t packets);
  void AddDropped(uint64_t n) { dropped_ += n; }

  uint16_t max_late_;
  uint32_t clock_rate_;
  uint64_t max_delay_ticks_;
  std::unique_ptr<Depacketizer> depacketizer_;

  std::vector<Slot> ring_;
  uint16_t mask_;
  bool started_ = false;
  bool moved_ = false;   // the front has been consumed at least once
  uint16_t front_ = 0;   // oldest sequence number still awaited or held
  uint16_t newest_ = 0;  // newest sequence number held
  size_t held_ = 0;      // present slots in [front_, newest_]
  uint16_t scanned_ = 0;  // slots from front_ known present, same timestamp, no frame end
  uint64_t dropped_ = 0;

  std::vector<Ready> ready_;  // ring of released frames
  size_t ready_head_ = 0, ready_count_ = 0, ready_packets_ = 0;

  uint64_t ignored_ = 0;
  uint64_t failed_frames_ = 0;
};

}  // namespace webrtc::codec
