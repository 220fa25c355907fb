// Fuzz target for the SDP parser and the answer generator: any input must parse or fail
// cleanly, and any answer we produce must parse again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webrtc/sdp/answer.hpp"
#include "webrtc/sdp/parser.hpp"

namespace {

using namespace webrtc;

// Builds the codec table on the first call only, through a static set by an immediately run
// lambda, so every later input reuses it. Registration results are dropped, so a failed
// registration leaves that codec out without stopping the target.
const CodecTable& Table() {
  static const CodecTable table = [] {
    const std::vector<RTCPFeedback> fb = {{"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""},
                                          {"nack", "pli"}, {"transport-cc", ""}};
    CodecTable t;
    (void)t.RegisterCodec({{"video/H264", 90000, 0,
                            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                            fb},
                           96},
                          MediaKind::Video);
    (void)t.RegisterCodec({{"video/VP8", 90000, 0, "", fb}, 98}, MediaKind::Video);
    (void)t.RegisterCodec({{"video/rtx", 90000, 0, "apt=98", {}}, 99}, MediaKind::Video);
    (void)t.RegisterCodec({{"audio/opus", 48000, 2, "", {{"transport-cc", ""}}}, 111},
                          MediaKind::Audio);
    // These header extensions are registered for video only.
    for (auto uri : {kMidExtensionURI, kRTPStreamIDExtensionURI, kTransportCCExtensionURI}) {
      (void)t.RegisterHeaderExtension({std::string(uri)}, MediaKind::Video);
    }
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto offer = sdp::Parse(text);
  if (!offer) return 0;

  sdp::AnswerOptions options;
  options.iceUfrag = "fuzz";
  options.icePwd = "fuzzfuzzfuzzfuzzfuzzfuzz";
  options.fingerprint = {"sha-256", std::vector<uint8_t>(32, 0x11)};
  options.candidates = {"candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host"};
  options.sessionID = 1;
  // Tied to the parity of the input length, so inputs reach both the simulcast and the
  // non-simulcast paths.
  options.acceptSimulcast = size % 2 == 0;
  for (size_t i = 0; i < offer->media.size(); ++i) {
    const auto& m = offer->media[i];
    sdp::MediaPlan plan;
    // One plan per offered m-line: receive on even indexes, and send only where the line has a
    // kind and the index is not a multiple of 3. For indexes 0 to 5 that gives receive at 0, 2, 4
    // and send at 1, 2, 4, 5.
    plan.receive = i % 2 == 0;
    if (m.kind && i % 3 != 0) plan.send = sdp::LocalTrack{*m.kind, 1234, "c", "s", "t"};
    options.plans.push_back(plan);
  }
  auto answer = sdp::CreateAnswer(*offer, Table(), options);
  if (!answer) return 0;
  auto reparsed = sdp::Parse(answer->sdp);
  // A failed answer ends the run quietly. An answer that does not parse again, or has a different
  // count of m-lines than the offer, aborts so the fuzzer reports the input.
  if (!reparsed || reparsed->media.size() != offer->media.size()) std::abort();
  return 0;
}
