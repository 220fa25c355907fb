#include "media/engine.hpp"

#include "webrtc/interceptor/default_chain.hpp"

namespace media {
namespace {

// Announced with every video codec; nothing here produces REMB or FIR, the entries only tell
// the peer what it may send.
std::vector<webrtc::RTCPFeedback> videoFeedback() {
  return {{"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}};
}

// The underlying text only: callers show it as the answer body.
base::Status failWith(std::string_view prefix, const base::Status& st) {
  if (st) return {};
  return base::Fail(std::string(prefix) + st.error().Message());
}

}  // namespace

base::Status RegisterCodecs(webrtc::CodecTable& table) {
  using webrtc::MediaKind;
  webrtc::RTPCodecParameters h264{
      {"video/H264", 90000, 0, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
       videoFeedback()},
      kH264PayloadType};
  if (auto st = failWith("failed to register H264: ", table.RegisterCodec(h264, MediaKind::Video)); !st) return st;
  webrtc::RTPCodecParameters vp8{{"video/VP8", 90000, 0, "", videoFeedback()}, kVP8PayloadType};
  if (auto st = failWith("failed to register VP8: ", table.RegisterCodec(vp8, MediaKind::Video)); !st) return st;
  webrtc::RTPCodecParameters opus{{"audio/opus", 48000, 2, "", {}}, kOpusPayloadType};
  return failWith("failed to register Opus: ", table.RegisterCodec(opus, MediaKind::Audio));
}

base::Result<std::shared_ptr<webrtc::API>> NewAPI(std::shared_ptr<webrtc::MediaEngine> engine) {
  webrtc::CodecTable table;
  if (auto st = RegisterCodecs(table); !st) return std::unexpected(st.error());
  // The periodic PLI generator first, then the standard stages with their feedback and
  // header extensions.
  auto chain = webrtc::interceptor::DefaultChain(table);
  if (!chain) return base::Fail("failed to register interceptors: " + chain.error().Message());
#ifdef OSTREL_WITHOUT_CHAIN
  // Measurement build only (bench/fanout --compare-server): the same codec table and SDP, but
  // no stage runs, so the difference in CPU per packet is what the chain costs.
  *chain = webrtc::interceptor::Registry{};
#endif
  return std::make_shared<webrtc::API>(std::move(engine), std::move(table), std::move(*chain));
}

}  // namespace media
