/*
 * Writes the SDP answer text from a negotiated session, with one m-section per offered m-line in
 * offer order. Rejected m-lines echo the offer's media, protocol and formats with port 0. Accepted
 * ones carry our ICE credentials, fingerprint, setup role, extensions, direction, codecs, optional
 * simulcast and track lines, and our candidates. The same transport attributes are repeated on
 * each accepted m-line.
 */
#include "webrtc/sdp/answer_writer.hpp"

#include <algorithm>

#include "webrtc/sdp/writer.hpp"

namespace webrtc::sdp {
namespace {

using detail::Writer;

// Keeps the offer's grouping: alternatives within a stream are joined by commas, streams by
// semicolons, paused layers get '~', and streams with no kept rid are dropped. Example: streams
// [h] and [m, ~l] with keep {h, l} give "h;~l".
std::string JoinSimulcast(const SimulcastStreams& streams, const std::vector<std::string>& keep) {
  std::string out;
  for (const auto& stream : streams) {
    std::string alternatives;
    for (const SimulcastLayer& layer : stream) {
      if (std::find(keep.begin(), keep.end(), layer.rid) == keep.end()) continue;
      if (!alternatives.empty()) alternatives += ',';
      if (layer.paused) alternatives += '~';
      alternatives += layer.rid;
    }
    if (alternatives.empty()) continue;
    if (!out.empty()) out += ';';
    out += alternatives;
  }
  return out;
}

void WriteRejected(Writer& w, const MediaDescription& m) {
  std::string formats;
  for (const std::string& f : m.formats) formats += " " + f;
  w.Line("m=", m.media, " 0 ", m.protocol, formats);
  w.Line("c=IN IP4 0.0.0.0");
  if (!m.mid.empty()) w.Line("a=mid:", m.mid);
}

void WriteMedia(Writer& w, const MediaDescription& m, const NegotiatedMedia& nm,
                const NegotiatedSession& session, const AnswerOptions& options,
                const std::vector<Candidate>& local) {
  // The port and address on the m= and c= lines come from the local candidates.
  const detail::DefaultAddress d = detail::PickDefault(local);
  std::string formats;
  // Only the negotiated payload types are listed, in offer order.
  for (const RTPCodecParameters& c : nm.codecs) formats.append(" ").append(std::to_string(c.payloadType));
  w.Line("m=", m.media, " ", d.port, " ", m.protocol, formats);
  w.Line("c=IN ", d.network, " ", d.address);
  w.Line("a=ice-ufrag:", options.iceUfrag);
  w.Line("a=ice-pwd:", options.icePwd);
  w.Line("a=fingerprint:", FormatFingerprint(options.fingerprint));
  w.Line("a=setup:", ToString(session.localSetup));
  if (!nm.mid.empty()) w.Line("a=mid:", nm.mid);
  for (const auto& ext : nm.headerExtensions) w.Line("a=extmap:", ext.id, " ", ext.uri);
  w.Line("a=", ToString(nm.direction));
  if (nm.localTrack) w.Line("a=msid:", nm.localTrack->streamID, " ", nm.localTrack->trackID);
  w.Line("a=rtcp-mux");
  if (nm.rtcpRsize) w.Line("a=rtcp-rsize");
  detail::WriteCodecs(w, nm.codecs);
  if (!nm.remoteRids.empty()) {
    for (const std::string& rid : nm.remoteRids) w.Line("a=rid:", rid, " recv");
    // remoteRids is filled only by OfferedRids, which returns nothing without a=simulcast, so
    // m.simulcast is present here.
    w.Line("a=simulcast:recv ", JoinSimulcast(m.simulcast->send, nm.remoteRids));
  }
  if (nm.localTrack) detail::WriteTrackSsrc(w, *nm.localTrack);
  for (const Candidate& c : local) w.Line(c.raw);
  if (options.endOfCandidates) w.Line("a=end-of-candidates");
}

}  // namespace

std::string FormatFingerprint(const Fingerprint& fingerprint) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = fingerprint.algorithm + " ";
  for (size_t i = 0; i < fingerprint.value.size(); ++i) {
    if (i > 0) out += ':';
    // Upper-case hex, two digits per byte, joined by colons. Example: bytes 0xAB, 0x01 with
    // algorithm "sha-256" give "sha-256 AB:01".
    out += kHex[fingerprint.value[i] >> 4];
    out += kHex[fingerprint.value[i] & 0xf];
  }
  return out;
}

std::string WriteAnswer(const SessionDescription& offer, const NegotiatedSession& session,
                        const AnswerOptions& options, const std::vector<Candidate>& local,
                        uint64_t sessionID) {
  Writer w;
  w.Line("v=0");
  // The session version is always 2; only the id varies.
  w.Line("o=- ", sessionID, " 2 IN IP4 127.0.0.1");
  w.Line("s=-");
  w.Line("t=0 0");
  if (!session.bundleMids.empty()) {
    std::string mids;
    for (const std::string& mid : session.bundleMids) mids += " " + mid;
    w.Line("a=group:BUNDLE", mids);
  }
  // Echoed only when the offer allowed mixed one- and two-byte extension headers.
  if (offer.extmapAllowMixed) w.Line("a=extmap-allow-mixed");
  for (const NegotiatedMedia& nm : session.media) {
    const MediaDescription& m = offer.media[nm.index];
    if (nm.rejected) WriteRejected(w, m);
    else WriteMedia(w, m, nm, session, options, local);
  }
  return w.Take();
}

}  // namespace webrtc::sdp
