/*
 * Writes the per-codec and per-track attribute lines of the SDP this stack produces, and picks the
 * address shown on the m= and c= lines. All output goes through the Writer, so every line ends in
 * CRLF.
 */
#include "webrtc/sdp/writer.hpp"

namespace webrtc::sdp::detail {

DefaultAddress PickDefault(const std::vector<Candidate>& local) {
  DefaultAddress d;
  for (const Candidate& c : local) {
    if (!c.IsUDP() || c.component != 1) continue;
    // A colon in the address is the only test for IPv6.
    d.network = c.address.find(':') != std::string::npos ? "IP6" : "IP4";
    d.address = c.address;
    d.port = c.port;
    break;
  }
  return d;
}

void WriteCodecs(Writer& w, const std::vector<RTPCodecParameters>& codecs) {
  for (const RTPCodecParameters& c : codecs) {
    const auto& cap = c.capability;
    const int pt = c.payloadType;
    // The channel count is written only when it is above 1, so mono and zero-channel codecs get
    // "a=rtpmap:<pt> <name>/<rate>".
    if (cap.channels > 1) {
      w.Line("a=rtpmap:", pt, " ", EncodingName(cap.mimeType), "/", cap.clockRate, "/",
             cap.channels);
    } else {
      w.Line("a=rtpmap:", pt, " ", EncodingName(cap.mimeType), "/", cap.clockRate);
    }
    for (const RTCPFeedback& fb : cap.rtcpFeedback) {
      if (fb.parameter.empty()) w.Line("a=rtcp-fb:", pt, " ", fb.type);
      else w.Line("a=rtcp-fb:", pt, " ", fb.type, " ", fb.parameter);
    }
    if (!cap.sdpFmtpLine.empty()) w.Line("a=fmtp:", pt, " ", cap.sdpFmtpLine);
  }
}

// Both lines carry the same SSRC: the first gives its cname, the second its stream and track IDs.
void WriteTrackSsrc(Writer& w, const LocalTrack& t) {
  w.Line("a=ssrc:", t.ssrc, " cname:", t.cname);
  w.Line("a=ssrc:", t.ssrc, " msid:", t.streamID, " ", t.trackID);
}

}  // namespace webrtc::sdp::detail
