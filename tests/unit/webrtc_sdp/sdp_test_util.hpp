#pragma once
// Helpers shared by the SDP tests: test data files and the service's codec table.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "webrtc/sdp/codec.hpp"

namespace webrtc::sdp::testing {

inline std::string ReadOffer(const std::string& name) {
  const char* dir = std::getenv("OSTREL_TEST_DATA");
  // Outside ctest, fall back to the source tree next to this file.
  std::string base = dir ? dir : std::string(__FILE__);
  if (!dir) base = base.substr(0, base.rfind('/')) + "/../../data";
  std::ifstream in(base + "/sdp/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The table every peer connection of the service is made with: H.264 and VP8 with four
// feedback entries each, Opus with none, then what the processing stages register.
inline CodecTable ServiceTable() {
  const std::vector<RTCPFeedback> videoFeedback = {
      {"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}};
  CodecTable t;
  (void)t.RegisterCodec({{"video/H264", 90000, 0,
                          "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                          videoFeedback},
                         96},
                        MediaKind::Video);
  (void)t.RegisterCodec({{"video/VP8", 90000, 0, "", videoFeedback}, 98}, MediaKind::Video);
  (void)t.RegisterCodec({{"audio/opus", 48000, 2, "", {}}, 111}, MediaKind::Audio);
  t.RegisterFeedback({"nack", ""}, MediaKind::Video);
  t.RegisterFeedback({"nack", "pli"}, MediaKind::Video);
  const std::vector<Direction> both = {Direction::SendOnly, Direction::RecvOnly};
  for (auto uri : {kMidExtensionURI, kRTPStreamIDExtensionURI, kRepairedRTPStreamIDExtensionURI}) {
    (void)t.RegisterHeaderExtension({std::string(uri)}, MediaKind::Video, both);
  }
  for (MediaKind kind : {MediaKind::Video, MediaKind::Audio}) {
    t.RegisterFeedback({"transport-cc", ""}, kind);
    (void)t.RegisterHeaderExtension({std::string(kTransportCCExtensionURI)}, kind, both);
  }
  return t;
}

}  // namespace webrtc::sdp::testing
