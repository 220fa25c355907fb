#include "webrtc/codec/sample_builder.hpp"

#include <algorithm>
#include <bit>

#include "webrtc/rtp/seq_num.hpp"

namespace webrtc::codec {
namespace {

constexpr uint64_t kNanosPerSecond = 1'000'000'000;
constexpr size_t kKeptPayloadCapacity = 1500;  // an Ethernet MTU holds any real RTP payload

uint16_t SaturatingAdd(uint16_t a, uint64_t b) {
  return uint16_t(std::min<uint64_t>(uint64_t(a) + b, UINT16_MAX));
}

}  // namespace

base::Result<SampleBuilder> SampleBuilder::Create(SampleBuilderSettings settings) {
  if (!settings.depacketizer) return base::Fail("sample builder: no depacketizer");
  if (settings.clockRate == 0) return base::Fail("sample builder: clock rate is 0");
  if (settings.maxDelay.count() < 0) return base::Fail("sample builder: negative time-delay limit");
  if (settings.maxLate == 0 || settings.maxLate > 16384) {
    return base::Fail("sample builder: late-packet limit out of range");
  }
  return SampleBuilder(std::move(settings));
}

SampleBuilder::SampleBuilder(SampleBuilderSettings s)
    : max_late_(s.maxLate),
      clock_rate_(s.clockRate),
      max_delay_ticks_(DelayTicks(s.maxDelay, s.clockRate)),
      depacketizer_(std::move(s.depacketizer)),
      ring_(std::bit_ceil(size_t(s.maxLate))),
      mask_(uint16_t(ring_.size() - 1)),
      ready_(ring_.size()) {}

void SampleBuilder::Push(const rtp::PacketView& packet) {
  const uint16_t seq = packet.SequenceNumber();
  const uint32_t ts = packet.Timestamp();
  if (!started_) {
    started_ = true;
    front_ = seq;
    newest_ = uint16_t(seq - 1);
  }
  const int32_t d = rtp::SeqDiff(seq, front_);
  if (d < 0) {
    // Before anything has left, a packet that overtook its predecessors may still open the
    // window earlier; afterwards it is late.
    if (moved_ || rtp::SeqDiff(newest_, seq) >= max_late_) {
      ++ignored_;
      return;
    }
    front_ = seq;
    scanned_ = 0;
  } else if (d < Window() && At(seq).present) {
    ++ignored_;
    return;
  } else if (d >= max_late_) {
    MakeRoomFor(seq, ts);
  }

  Slot& slot = At(seq);
  const auto payload = packet.Payload();
  slot.payload.assign(payload.begin(), payload.end());
  slot.timestamp = ts;
  slot.marker = depacketizer_->IsPartitionTail(packet.Marker(), payload);
  slot.head = depacketizer_->IsPartitionHead(payload);
  slot.present = true;
  ++held_;
  if (rtp::SeqDiff(seq, newest_) > 0) newest_ = seq;

  EnforceDelay();
  Advance();
}

std::optional<Frame> SampleBuilder::Pop() {
  if (ready_count_ == 0) return std::nullopt;
  Ready& r = ready_[ready_head_];
  Frame f = std::move(r.frame);
  r.frame = Frame{};
  ready_packets_ -= r.packets;
  ready_head_ = (ready_head_ + 1) % ready_.size();
  --ready_count_;
  return f;
}

void SampleBuilder::Flush() {
  Advance();
  while (held_ > 0) {
    GiveUpFront(std::nullopt);
    Advance();
  }
}

std::optional<uint16_t> SampleBuilder::FirstPresent() {
  if (held_ == 0) return std::nullopt;
  uint16_t s = front_;
  while (!At(s).present) ++s;  // newest_ is present, so this stops inside the window
  return s;
}

std::optional<uint32_t> SampleBuilder::TimestampAfter(uint16_t seq) {
  for (uint16_t s = uint16_t(seq + 1); rtp::SeqDiff(s, front_) < Window(); ++s) {
    if (At(s).present) return At(s).timestamp;
  }
  return std::nullopt;
}

SampleBuilder::FrameEnd SampleBuilder::FindFrameEnd() {
  const uint32_t ts = At(front_).timestamp;
  const int32_t window = Window();
  for (uint16_t s = uint16_t(front_ + scanned_); rtp::SeqDiff(s, front_) < window; ++s) {
    const Slot& slot = At(s);
    if (!slot.present) break;
    if (slot.timestamp != ts) return {uint16_t(s - 1), true};  // s > front_: front_ has ts
    if (slot.marker) return {s, true};
    ++scanned_;
  }
  return {};
}

void SampleBuilder::Advance() {
  while (held_ > 0) {
    const Slot& s = At(front_);
    if (!s.present) return;  // it may still arrive
    if (s.payload.empty()) {
      Consume(front_, false);
      continue;
    }
    const FrameEnd end = FindFrameEnd();
    const uint16_t next = uint16_t(end.last + 1);
    const bool ready = end.known && Held(next);
    if (!s.head) {
      // The start of its frame lies before the front, so it is gone; only before anything has
      // left may it still be on its way, and then the run waits as long as a frame would.
      if (moved_ || ready) {
        Consume(front_, true);
        continue;
      }
      return;
    }
    if (!ready) return;
    Release(end.last, At(next).timestamp);
  }
}

void SampleBuilder::GiveUpFront(std::optional<uint32_t> incomingTimestamp) {
  const Slot& s = At(front_);
  if (s.present && s.head && !s.payload.empty()) {
    const FrameEnd end = FindFrameEnd();
    if (end.known) {
      auto next = TimestampAfter(end.last);
      Release(end.last, next ? next : incomingTimestamp);
      return;
    }
  }
  // Nothing complete here: discard up to the next packet that can open a frame.
  do {
    const Slot& f = At(front_);
    Consume(front_, !(f.present && f.payload.empty()));
  } while (held_ > 0 && !(At(front_).present && At(front_).head));
}

void SampleBuilder::MakeRoomFor(uint16_t seq, uint32_t timestamp) {
  while (rtp::SeqDiff(seq, front_) >= max_late_) {
    if (held_ == 0) {
      // Nothing left to give up: pass over the gap and restart the window at this packet
      // rather than wait for packets that are almost certainly lost.
      AddDropped(uint16_t(seq - front_));
      front_ = seq;
      newest_ = uint16_t(seq - 1);
      scanned_ = 0;
      moved_ = true;
      return;
    }
    GiveUpFront(timestamp);
  }
}

void SampleBuilder::EnforceDelay() {
  while (held_ > 0) {
    const uint32_t oldest = At(*FirstPresent()).timestamp;
    const uint32_t newest = At(newest_).timestamp;
    const uint32_t forward = newest - oldest;
    const uint32_t distance = std::min(forward, uint32_t(0u - forward));
    if (distance <= max_delay_ticks_) return;
    GiveUpFront(std::nullopt);
  }
}

void SampleBuilder::Release(uint16_t last, std::optional<uint32_t> nextTimestamp) {
  const uint16_t packets = uint16_t(last - front_ + 1);
  Frame f;
  f.rtpTimestamp = At(front_).timestamp;
  size_t total = 0;
  for (uint16_t i = 0; i < packets; ++i) total += At(uint16_t(front_ + i)).payload.size();
  f.data.reserve(total + 4 * size_t(packets));  // room for H.264 start codes

  depacketizer_->BeginFrame();
  bool ok = true;
  for (uint16_t i = 0; i < packets && ok; ++i) {
    const Slot& s = At(uint16_t(front_ + i));
    if (!s.payload.empty()) ok = depacketizer_->Unmarshal(s.payload, f.data).has_value();
  }
  if (ok) ok = depacketizer_->EndFrame().has_value();

  for (uint16_t i = 0; i < packets; ++i) {
    const Slot& s = At(front_);
    Consume(front_, !ok && !s.payload.empty());
  }
  if (!ok) {
    ++failed_frames_;
    return;
  }
  if (nextTimestamp) {
    const uint64_t ticks = uint32_t(*nextTimestamp - f.rtpTimestamp);
    f.duration = std::chrono::nanoseconds(int64_t(ticks * kNanosPerSecond / clock_rate_));
  }
  f.droppedBefore = SaturatingAdd(0, dropped_);
  dropped_ = 0;
  Enqueue(std::move(f), packets);
}

void SampleBuilder::Consume(uint16_t seq, bool counts) {
  Slot& s = At(seq);
  if (s.present && rtp::SeqDiff(seq, front_) < Window()) {
    s.present = false;
    s.payload.clear();
    // Keep room for ordinary packets only: an oversized one must not pin its memory in
    // every slot it ever passes through.
    if (s.payload.capacity() > kKeptPayloadCapacity) std::vector<uint8_t>().swap(s.payload);
    --held_;
  }
  if (counts) AddDropped(1);
  front_ = uint16_t(seq + 1);
  scanned_ = 0;
  moved_ = true;
  if (held_ == 0) newest_ = uint16_t(front_ - 1);
}

void SampleBuilder::Enqueue(Frame frame, uint16_t packets) {
  // A caller that stops popping loses the oldest frames, not memory: the queue holds at
  // most one ring's worth of packets. The lost frame's packets count as dropped.
  const size_t cap = ready_.size();
  while (ready_count_ > 0 && (ready_count_ == cap || ready_packets_ + packets > cap)) {
    Ready& old = ready_[ready_head_];
    const uint64_t lost = uint64_t(old.frame.droppedBefore) + old.packets;
    ready_packets_ -= old.packets;
    old = Ready{};
    ready_head_ = (ready_head_ + 1) % cap;
    --ready_count_;
    uint16_t& into = ready_count_ > 0 ? ready_[ready_head_].frame.droppedBefore : frame.droppedBefore;
    into = SaturatingAdd(into, lost);
  }
  ready_[(ready_head_ + ready_count_) % cap] = Ready{std::move(frame), packets};
  ++ready_count_;
  ready_packets_ += packets;
}

}  // namespace webrtc::codec
