/*
 * Builds the offer SDP text from the codec table and OfferOptions. CreateOffer first checks our
 * transport values and every OfferedMedia, then assigns header extension ids once for the whole
 * session. It then writes the session lines, a BUNDLE group naming all mids, and one m-line per
 * OfferedMedia through WriteMedia, which repeats the same ICE credentials, fingerprint and
 * candidates in each.
 */
#include "webrtc/sdp/offer.hpp"

#include "webrtc/sdp/answer_writer.hpp"
#include "webrtc/sdp/negotiation.hpp"
#include "webrtc/sdp/writer.hpp"

namespace webrtc::sdp {
namespace {

using detail::Writer;

// One-byte header extensions allow ids 1 to 14, so at most 14 distinct URIs can be offered.
constexpr size_t kOneByteIDs = 14;

// One id per URI for the whole session: BUNDLE puts every m-line into one RTP session, where
// an id must mean the same extension everywhere.
base::Result<std::vector<RTPHeaderExtensionParameter>> AssignExtensionIDs(const CodecTable& table) {
  std::vector<RTPHeaderExtensionParameter> ids;
  for (MediaKind kind : {MediaKind::Audio, MediaKind::Video}) {
    for (const auto& ext : table.HeaderExtensions(kind)) {
      const std::string& uri = ext.capability.uri;
      bool seen = false;
      // Ids follow first appearance, audio before video. Audio A, B and video B, C give A=1, B=2,
      // C=3, and a fifteenth distinct URI fails.
      for (const auto& e : ids) seen = seen || e.uri == uri;
      if (seen) continue;
      if (ids.size() == kOneByteIDs) return base::Fail("more header extensions than one-byte ids");
      ids.push_back({uri, static_cast<int>(ids.size() + 1)});
    }
  }
  return ids;
}

std::vector<RTPCodecParameters> OfferedCodecs(const CodecTable& table, const OfferedMedia& om) {
  std::vector<RTPCodecParameters> out;
  for (const RTPCodecParameters& c : table.Codecs(om.kind)) {
    // Without a track, every codec of the kind is offered; with one, only codecs whose MIME type
    // equals sendMimeType, ignoring case.
    if (!om.send || EqualsIgnoreCase(c.capability.mimeType, om.sendMimeType)) out.push_back(c);
  }
  return out;
}

struct SessionParts {
  std::vector<RTPHeaderExtensionParameter> extensionIDs;
  std::vector<Candidate> local;
};

void WriteMedia(Writer& w, size_t index, const OfferedMedia& om, const CodecTable& table,
                const OfferOptions& options, const SessionParts& parts) {
  // The m= port and the c= address both come from our candidates through PickDefault.
  const detail::DefaultAddress d = detail::PickDefault(parts.local);
  const auto codecs = OfferedCodecs(table, om);
  const Direction direction = om.GetDirection();
  std::string formats;
  for (const RTPCodecParameters& c : codecs) formats.append(" ").append(std::to_string(c.payloadType));
  w.Line("m=", ToString(om.kind), " ", d.port, " UDP/TLS/RTP/SAVPF", formats);
  w.Line("c=IN ", d.network, " ", d.address);
  w.Line("a=ice-ufrag:", options.iceUfrag);
  w.Line("a=ice-pwd:", options.icePwd);
  w.Line("a=fingerprint:", FormatFingerprint(options.fingerprint));
  w.Line("a=setup:actpass");
  w.Line("a=mid:", OfferedMid(index));
  // Extension ids are session-wide, so an m-line that skips a disallowed URI leaves a gap in its
  // ids instead of renumbering.
  for (const auto& ext : parts.extensionIDs) {
    if (table.AllowsHeaderExtension(ext.uri, om.kind, direction)) w.Line("a=extmap:", ext.id, " ", ext.uri);
  }
  w.Line("a=", ToString(direction));
  if (om.send) w.Line("a=msid:", om.send->streamID, " ", om.send->trackID);
  w.Line("a=rtcp-mux");
  detail::WriteCodecs(w, codecs);
  if (om.send) detail::WriteTrackSsrc(w, *om.send);
  // Every m-line repeats all of the local candidates.
  for (const Candidate& c : parts.local) w.Line(c.raw);
  if (options.endOfCandidates) w.Line("a=end-of-candidates");
}

base::Status CheckMedia(const CodecTable& table, const OfferOptions& options) {
  if (options.media.empty()) return base::Fail("nothing to offer: no transceiver or track");
  for (const OfferedMedia& om : options.media) {
    // This runs before any text is written. The message tells a track whose MIME type is missing
    // from the table apart from a kind with no codecs at all.
    if (OfferedCodecs(table, om).empty()) {
      if (om.send) return base::Fail("the track's codec " + om.sendMimeType + " is not in the codec table");
      return base::Fail("no " + std::string(ToString(om.kind)) + " codec to offer");
    }
    if (!om.send) continue;
    if (om.send->kind != om.kind) return base::Fail("a track of the wrong kind for its m-line");
    if (auto s = detail::CheckLocalTrack(*om.send); !s) return s;
  }
  return {};
}

}  // namespace

std::string OfferedMid(size_t index) { return std::to_string(index); }

base::Result<Offer> CreateOffer(const CodecTable& table, const OfferOptions& options) {
  SessionParts parts;
  if (auto s = detail::CheckLocalTransport(options.iceUfrag, options.icePwd, options.fingerprint,
                                           options.candidates, parts.local);
      !s) {
    return std::unexpected(s.error());
  }
  // All checks run before writing starts, so a failure never yields a partial offer.
  if (auto s = CheckMedia(table, options); !s) return std::unexpected(s.error());
  auto ids = AssignExtensionIDs(table);
  if (!ids) return std::unexpected(ids.error());
  parts.extensionIDs = std::move(*ids);

  Offer offer;
  offer.sessionID = options.sessionID != 0 ? options.sessionID : detail::RandomSessionID();
  Writer w;
  w.Line("v=0");
  w.Line("o=- ", offer.sessionID, " 2 IN IP4 127.0.0.1");
  w.Line("s=-");
  w.Line("t=0 0");
  std::string mids;
  // Mid i is the decimal index, the same as WriteMedia's a=mid, so the BUNDLE line names every
  // m-line.
  for (size_t i = 0; i < options.media.size(); ++i) mids.append(" ").append(OfferedMid(i));
  w.Line("a=group:BUNDLE", mids);
  for (size_t i = 0; i < options.media.size(); ++i) WriteMedia(w, i, options.media[i], table, options, parts);
  offer.sdp = w.Take();
  return offer;
}

}  // namespace webrtc::sdp
