#pragma once
// H.264 RTP payload format (RFC 6184), packetization mode 1: single NAL unit packets
// (types 1-23), STAP-A (24) and FU-A (28). The frame data on our side is an Annex B byte
// stream.
//
// NAL unit header:  |F|NRI|  Type   |
// STAP-A:  [24-header] ([size:16] [NAL unit])...
// FU-A:    [indicator: F NRI 28] [header: S E R Type] [fragment]
#include <cstddef>
#include <cstdint>
#include <span>

#include "webrtc/codec/depacketizer.hpp"
#include "webrtc/codec/payloader.hpp"

namespace webrtc::codec {

namespace h264 {
inline constexpr uint8_t kIdr = 5;
inline constexpr uint8_t kSps = 7;
inline constexpr uint8_t kPps = 8;
inline constexpr uint8_t kAud = 9;
inline constexpr uint8_t kFiller = 12;
inline constexpr uint8_t kStapA = 24;
inline constexpr uint8_t kFuA = 28;
inline constexpr uint8_t kFuB = 29;
inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

inline uint8_t NalType(uint8_t header) { return header & 0x1f; }

// Calls f(nal) for every NAL unit of an Annex B stream (three- or four-byte start codes);
// bytes before the first start code count as a NAL unit. Trailing zero bytes belong to the
// next start code, not to the unit; empty units are skipped.
template <class F>
void ForEachNal(std::span<const uint8_t> s, F&& f);
}  // namespace h264

class H264Depacketizer final : public Depacketizer {
 public:
  void BeginFrame() override { fu_open_ = false; }
  base::Result<size_t> Unmarshal(std::span<const uint8_t> payload, std::vector<uint8_t>& out) override;
  base::Status EndFrame() override;
  bool IsPartitionHead(std::span<const uint8_t> payload) const override;

 private:
  base::Result<size_t> UnmarshalStapA(std::span<const uint8_t> payload, std::vector<uint8_t>& out);
  base::Result<size_t> UnmarshalFuA(std::span<const uint8_t> payload, std::vector<uint8_t>& out);

  bool fu_open_ = false;  // a FU-A start was seen and its end not yet
  uint8_t fu_type_ = 0;
};

// Access-unit delimiters and filler are dropped, and so are NAL types that RTP reserves
// for its own packet kinds (0, 24-31): a receiver would misread them. SPS and PPS wait for
// the next NAL unit of the stream and go ahead of it in one STAP-A (together with it when
// it fits), so that a viewer has them when the key frame arrives; the wait may cross into
// the next frame when a frame holds nothing but parameter sets.
class H264Payloader final : public Payloader {
 public:
  base::Status Packetize(std::span<const uint8_t> frame, size_t maxPayload, PayloadList& out) override;

 private:
  void FlushParameterSets(size_t maxPayload, PayloadList& out);
  void EmitNal(std::span<const uint8_t> nal, size_t maxPayload, PayloadList& out);
  void HoldParameterSet(std::span<const uint8_t> nal);

  std::vector<uint8_t> param_sets_;  // held SPS/PPS as [size:16][nal]..., the STAP-A body
  size_t param_count_ = 0;
  uint8_t param_header_ = 0;  // F and NRI bits of the STAP-A header
};

template <class F>
void h264::ForEachNal(std::span<const uint8_t> s, F&& f) {
  const size_t n = s.size();
  size_t begin = 0;
  auto emit = [&](size_t end) {
    while (end > begin && s[end - 1] == 0) --end;
    if (end > begin) f(s.subspan(begin, end - begin));
  };
  for (size_t i = 0; i + 2 < n;) {
    if (s[i + 2] > 1) {
      i += 3;
    } else if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      emit(i);
      begin = i + 3;
      i = begin;
    } else {
      ++i;
    }
  }
  emit(n);
}

}  // namespace webrtc::codec
