// Negotiation on the offering side: our offer plus the peer's answer.
#include <algorithm>

#include "webrtc/sdp/codec_match.hpp"
#include "webrtc/sdp/negotiation.hpp"
#include "webrtc/sdp/offer.hpp"

namespace webrtc::sdp {
namespace {

std::string Where(size_t index) { return "answer m-line " + std::to_string(index); }

// Pairs one offered m-line with the answer's m-line at the same position. Kind and mid are checked
// before rejection, so even a rejected m-line must match the offer's media type.
base::Result<NegotiatedMedia> NegotiateMedia(const OfferedMedia& om, size_t index, const MediaDescription& am,
                                             const CodecTable& table) {
  NegotiatedMedia nm;
  nm.index = index;
  nm.mid = OfferedMid(index);
  nm.media = std::string(ToString(om.kind));
  nm.kind = om.kind;
  if (am.media != nm.media) return base::Fail(Where(index) + " is " + am.media + ", the offer's is " + nm.media);
  // The answer may leave out the mid; only a mid that is present and different fails.
  if (!am.mid.empty() && am.mid != nm.mid) {
    return base::Fail(Where(index) + " has mid " + am.mid + ", the offer's is " + nm.mid);
  }
  nm.rejected = am.rejected;
  // A rejected m-line returns here with only its identity fields set: no codecs, no direction, no
  // SRTP or rtcp-mux checks.
  if (nm.rejected) return nm;
  if (!detail::CarriesSRTP(am)) return base::Fail(Where(index) + " does not use SRTP: " + am.protocol);
  if (!am.rtcpMux) return base::Fail(Where(index) + " lacks a=rtcp-mux");
  nm.codecs = MatchCodecs(am, table, om.kind);
  // When we send a track, only the codec with that track's MIME type survives, compared without
  // case. If the answer accepts other codecs but not ours, the list ends up empty and fails below.
  if (om.send) {
    std::erase_if(nm.codecs, [&](const RTPCodecParameters& c) {
      return !EqualsIgnoreCase(c.capability.mimeType, om.sendMimeType);
    });
  }
  if (nm.codecs.empty()) return base::Fail(Where(index) + " accepts none of the offered codecs");
  const Direction ours = om.GetDirection();
  // We send only if our offer sends and the answer receives, and we receive only if our offer
  // receives and the answer sends. For example, we offer sendrecv and the answer says recvonly:
  // that gives (true, false), so we send only.
  nm.direction = MakeDirection(Sends(ours) && Receives(am.direction), Receives(ours) && Sends(am.direction));
  nm.rtcpRsize = am.rtcpRsize;
  // Header extensions are matched against the negotiated direction, not the offered one.
  nm.headerExtensions = MatchHeaderExtensions(am, table, om.kind, nm.direction);
  nm.extensionIDs = detail::KnownIDs(nm.headerExtensions);
  // The local track is attached only when we send, and remote streams are read only when we
  // receive. The first msid is kept in either case.
  if (Sends(nm.direction)) nm.localTrack = om.send;
  if (Receives(nm.direction)) nm.remoteStreams = detail::RemoteStreams(am);
  if (!am.msids.empty()) nm.remoteMsid = am.msids.front();
  return nm;
}

// The BUNDLE group must hold every accepted m-line and only offered mids; its first mid
// names the transport m-line.
base::Result<size_t> BundleTransport(const SessionDescription& answer, NegotiatedSession& session) {
  // Only the first BUNDLE group is looked at; any further groups are ignored.
  if (answer.bundleGroups.empty()) return base::Fail("answer has no BUNDLE group");
  const std::vector<std::string>& group = answer.bundleGroups.front();
  // Linear search of the negotiated m-lines by mid; end() means the mid was never offered.
  auto position = [&session](const std::string& mid) {
    return std::find_if(session.media.begin(), session.media.end(), [&](const auto& m) { return m.mid == mid; });
  };
  for (const std::string& mid : group) {
    if (position(mid) == session.media.end()) return base::Fail("answer bundles mid " + mid + ", which was not offered");
  }
  for (const NegotiatedMedia& nm : session.media) {
    if (!nm.rejected && std::find(group.begin(), group.end(), nm.mid) == group.end()) {
      return base::Fail(Where(nm.index) + " is accepted but not in the BUNDLE group");
    }
  }
  // The empty check must come before front(). With at least one accepted m-line, an empty group
  // has already failed in the loop above.
  if (group.empty() || position(group.front())->rejected) {
    return base::Fail("answer's BUNDLE group does not start with an accepted m-line");
  }
  session.bundleMids = group;
  // An m-line's index equals its position in answer.media, because NegotiateAnswer builds
  // session.media in order. FillTransport can therefore index answer.media with this value.
  return position(group.front())->index;
}

// ICE credentials and fingerprints are read only from the transport m-line. These are effective
// values: the m-line's own, or else the session's.
base::Status FillTransport(const SessionDescription& answer, size_t transport, NegotiatedSession& session) {
  const MediaDescription& t = answer.media[transport];
  if (t.iceUfrag.empty() || t.icePwd.empty()) {
    return base::Fail("answer has no ICE credentials (a=ice-ufrag and a=ice-pwd)");
  }
  if (t.fingerprints.empty()) return base::Fail("answer has no DTLS fingerprint (a=fingerprint)");
  // Without a=setup the answerer is active (RFC 4145).
  const SetupRole remote = t.setup.value_or(SetupRole::Active);
  // actpass and holdconn are offer-side values and are refused in an answer.
  if (remote != SetupRole::Active && remote != SetupRole::Passive) {
    return base::Fail("answer has a=setup:" + std::string(ToString(remote)) + "; it must be active or passive");
  }
  // Our DTLS role is the opposite of the peer's: if the answerer is active we are passive, and if
  // it is passive we are active.
  detail::SetRemoteTransport(session, answer, t, remote,
                             remote == SetupRole::Active ? SetupRole::Passive : SetupRole::Active);
  return {};
}

}  // namespace

// The answer must have exactly as many m-lines as the offer, paired by position. The first m-line
// that fails fails the whole answer. After all m-lines pass, at least one must be accepted; then
// BUNDLE is checked, then the transport.
base::Result<NegotiatedSession> NegotiateAnswer(const OfferOptions& offer, const SessionDescription& answer,
                                                const CodecTable& table) {
  if (answer.media.size() != offer.media.size()) {
    return base::Fail("answer has " + std::to_string(answer.media.size()) + " m-lines, the offer " +
                      std::to_string(offer.media.size()));
  }
  NegotiatedSession session;
  for (size_t i = 0; i < offer.media.size(); ++i) {
    auto nm = NegotiateMedia(offer.media[i], i, answer.media[i], table);
    if (!nm) return std::unexpected(nm.error());
    session.media.push_back(std::move(*nm));
  }
  // Every m-line being rejected is an error, not an empty session.
  const bool any = std::any_of(session.media.begin(), session.media.end(), [](const auto& m) { return !m.rejected; });
  if (!any) return base::Fail("answer rejects every m-line");
  auto transport = BundleTransport(answer, session);
  if (!transport) return std::unexpected(transport.error());
  if (auto s = FillTransport(answer, *transport, session); !s) return std::unexpected(s.error());
  return session;
}

}  // namespace webrtc::sdp
