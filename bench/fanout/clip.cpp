/*
 * Loads a whole IVF file into memory and indexes each VP8 frame by offset, size and key-frame
 * flag, after checking the file header and each 12-byte frame header. Frames refer to `bytes` by
 * offset, so a copied Clip stays valid. NextKey finds where to jump on a key-frame request.
 * StartsVP8KeyFrame reads an RTP payload descriptor to tell whether the payload opens a key frame.
 */
#include "clip.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

namespace fanout {
namespace {

// The top byte is widened to uint32_t before shifting, so a value reaching bit 31 stays unsigned
// instead of overflowing int.
uint32_t LE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

// Checks at most frames.size() entries starting at `i`, wrapping around. For example, with five
// frames and key frames at 0 and 3, NextKey(4) returns 0. ReadIVF only accepts clips whose first
// frame is a key frame.
size_t Clip::NextKey(size_t i) const {
  for (size_t n = 0; n < frames.size(); ++n) {
    const size_t j = (i + n) % frames.size();
    if (frames[j].key) return j;
  }
  return i % frames.size();
}

base::Result<Clip> ReadIVF(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail("cannot open " + path);
  Clip clip;
  clip.bytes.assign(std::istreambuf_iterator<char>(in), {});
  const auto& b = clip.bytes;
  if (b.size() < 32 || std::memcmp(b.data(), "DKIF", 4) != 0) return base::Fail(path + ": not an IVF file");
  if (std::memcmp(b.data() + 8, "VP80", 4) != 0) return base::Fail(path + ": not VP8");
  clip.fpsNum = LE32(b.data() + 16);
  clip.fpsDen = LE32(b.data() + 20);
  // Frame headers start at the header length stored at offset 6, not at a fixed 32.
  size_t pos = LE16(b.data() + 6);  // header length
  // Stops when fewer than 12 bytes remain, so a trailing fragment shorter than a frame header is
  // ignored.
  while (pos + 12 <= b.size()) {
    const uint32_t size = LE32(b.data() + pos);
    pos += 12;
    // A frame of zero size, or one running past the end of the file, rejects the whole file.
    if (size == 0 || pos + size > b.size()) return base::Fail(path + ": truncated frame");
    const bool key = IsVP8KeyFrame(std::span(b).subspan(pos, size));
    clip.frames.push_back({static_cast<uint32_t>(pos), size, key});
    pos += size;
  }
  if (clip.frames.empty() || !clip.frames.front().key) return base::Fail(path + ": must start with a key frame");
  if (clip.fpsNum == 0 || clip.fpsDen == 0) return base::Fail(path + ": no frame rate");
  return clip;
}

bool StartsVP8KeyFrame(std::span<const uint8_t> payload) {
  if (payload.empty()) return false;
  const uint8_t first = payload[0];
  // The S bit (0x10) must be set and the three-bit partition id must be 0.
  if ((first & 0x10) == 0 || (first & 0x07) != 0) return false;  // S, PID
  size_t pos = 1;
  if (first & 0x80) {  // X: extension flags follow
    if (payload.size() <= pos) return false;
    const uint8_t ext = payload[pos++];
    if (ext & 0x80) {  // I: picture id, 7 or 15 bits
      if (payload.size() <= pos) return false;
      // The M bit of the picture id selects two bytes (15 bits) instead of one.
      pos += (payload[pos] & 0x80) ? 2 : 1;
    }
    if (ext & 0x40) ++pos;             // L: TL0PICIDX
    // T and K share one byte, so either flag adds a single byte.
    if (ext & (0x20 | 0x10)) ++pos;    // T or K: TID/KEYIDX byte
  }
  // For example, payload 90 80 81 23 10: X leads to I, whose M bit makes the picture id two bytes,
  // so pos is 4. The byte there (0x10) has bit 0 clear, so the result is true.
  return pos < payload.size() && (payload[pos] & 1) == 0;
}

}  // namespace fanout
