#pragma once
// What both interop harnesses share: their output lines and the codec table they negotiate.
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc/sdp/codec.hpp"

namespace harness {

// One line to stdout, whole, from any thread.
inline void Say(const std::string& line) {
  static std::mutex outMutex;
  std::lock_guard lock(outMutex);
  std::cout << line << std::endl;
}

inline webrtc::CodecTable Codecs() {
  using namespace webrtc;
  CodecTable t;
  const std::vector<RTCPFeedback> fb{{"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}};
  (void)t.RegisterCodec({{"video/H264", 90000, 0, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", fb}, 96},
                        MediaKind::Video);
  (void)t.RegisterCodec({{"video/VP8", 90000, 0, "", fb}, 98}, MediaKind::Video);
  (void)t.RegisterCodec({{"audio/opus", 48000, 2, "", {}}, 111}, MediaKind::Audio);
  return t;
}

}  // namespace harness
