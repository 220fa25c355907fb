#pragma once
// The video payload formats this stack can rebuild and send, by MIME type, compared exactly
// (case and length): "video/VP8" and "video/H264".
#include <memory>
#include <string_view>

#include "webrtc/codec/depacketizer.hpp"
#include "webrtc/codec/payloader.hpp"

namespace webrtc::codec {

inline constexpr std::string_view kMimeTypeVP8 = "video/VP8";
inline constexpr std::string_view kMimeTypeH264 = "video/H264";

// Null for any other MIME type.
std::unique_ptr<Depacketizer> NewDepacketizer(std::string_view mimeType);
std::unique_ptr<Payloader> NewPayloader(std::string_view mimeType);

}  // namespace webrtc::codec
