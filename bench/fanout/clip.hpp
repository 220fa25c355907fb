#pragma once
// The pre-encoded video the publisher replays: VP8 frames read once from an IVF file.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace fanout {

struct Clip {
  struct Frame {
    uint32_t offset = 0, size = 0;
    bool key = false;
  };
  std::vector<uint8_t> bytes;
  std::vector<Frame> frames;
  uint32_t fpsNum = 30, fpsDen = 1;

  std::span<const uint8_t> Data(size_t i) const { return std::span(bytes).subspan(frames[i].offset, frames[i].size); }
  // The first key frame at or after `i`, wrapping around.
  size_t NextKey(size_t i) const;
};

// IVF: a 32-byte file header ("DKIF", fourcc "VP80", rate, scale), then per frame a 12-byte
// header (size, 64-bit pts) and the frame.
base::Result<Clip> ReadIVF(const std::string& path);

// A VP8 frame's first byte has the inverse key-frame bit at its bottom (RFC 6386 9.1).
inline bool IsVP8KeyFrame(std::span<const uint8_t> frame) { return !frame.empty() && (frame[0] & 1) == 0; }

// A VP8 RTP payload (RFC 7741) that starts partition 0 of a key frame: S set, PID 0, and the
// payload header's P bit clear.
bool StartsVP8KeyFrame(std::span<const uint8_t> payload);

}  // namespace fanout
