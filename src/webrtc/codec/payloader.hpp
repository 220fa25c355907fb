#pragma once
// Splits one frame into the RTP payloads of a codec's payload format.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace webrtc::codec {

// The payloads of one frame, packed into one buffer. Reused from frame to frame, it stops
// allocating once it has seen the largest frame.
class PayloadList {
 public:
  void Clear() {
    bytes_.clear();
    bounds_.clear();
  }
  size_t Count() const { return bounds_.size(); }
  bool Empty() const { return bounds_.empty(); }
  std::span<const uint8_t> operator[](size_t i) const {
    return std::span(bytes_).subspan(bounds_[i].first, bounds_[i].second);
  }
  // Largest payload size, for checking a limit.
  size_t MaxSize() const {
    size_t m = 0;
    for (const auto& b : bounds_) m = b.second > m ? b.second : m;
    return m;
  }

  // Building one payload: Begin(), any number of Append(), then End().
  void Begin() { open_ = bytes_.size(); }
  void Append(uint8_t b) { bytes_.push_back(b); }
  void Append(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void End() { bounds_.emplace_back(open_, bytes_.size() - open_); }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<std::pair<size_t, size_t>> bounds_;  // offset, size
  size_t open_ = 0;
};

class Payloader {
 public:
  virtual ~Payloader() = default;
  // Appends the frame's payloads to `out` in sending order, none longer than `maxPayload`.
  // The packet of the last one carries the marker bit. A frame with nothing to send adds
  // no payload and succeeds.
  virtual base::Status Packetize(std::span<const uint8_t> frame, size_t maxPayload, PayloadList& out) = 0;
};

}  // namespace webrtc::codec
