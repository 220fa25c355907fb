/*
 * Maps a MIME type to a new depacketizer or payloader for that video codec by exact comparison
 * with the two constants; any other string yields null.
 */
#include "webrtc/codec/codecs.hpp"

#include "webrtc/codec/h264.hpp"
#include "webrtc/codec/vp8.hpp"

namespace webrtc::codec {

std::unique_ptr<Depacketizer> NewDepacketizer(std::string_view mimeType) {
  if (mimeType == kMimeTypeVP8) return std::make_unique<Vp8Depacketizer>();
  if (mimeType == kMimeTypeH264) return std::make_unique<H264Depacketizer>();
  return nullptr;
}

std::unique_ptr<Payloader> NewPayloader(std::string_view mimeType) {
  if (mimeType == kMimeTypeVP8) return std::make_unique<Vp8Payloader>();
  if (mimeType == kMimeTypeH264) return std::make_unique<H264Payloader>();
  return nullptr;
}

}  // namespace webrtc::codec
