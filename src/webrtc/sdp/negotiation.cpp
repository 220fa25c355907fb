/*
 * Holds the steps that answering and offering both call. They read a remote m-line's extension
 * ids, streams and candidates into a NegotiatedSession, and check our own credentials and track
 * ids before they are written into SDP. SetRemoteTransport reads session.media through
 * TransportCandidates, so the negotiated media must be filled in before it is called.
 */
#include "webrtc/sdp/negotiation.hpp"

#include <algorithm>
#include <random>

#include "webrtc/sdp/attributes.hpp"

namespace webrtc::sdp::detail {
namespace {

// A token is 1 to 255 bytes of visible ASCII; the empty string, spaces, control bytes and bytes
// from 0x7f up all fail.
bool IsToken(std::string_view s) {
  return !s.empty() && s.size() <= 255 && std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
}

}  // namespace

ExtensionIDs KnownIDs(const std::vector<RTPHeaderExtensionParameter>& extensions) {
  ExtensionIDs ids;
  // If a URI is listed twice, the id of its last entry is kept; URIs other than these four are
  // ignored.
  for (const auto& e : extensions) {
    if (e.uri == kMidExtensionURI) ids.mid = e.id;
    else if (e.uri == kRTPStreamIDExtensionURI) ids.rtpStreamID = e.id;
    else if (e.uri == kRepairedRTPStreamIDExtensionURI) ids.repairedRTPStreamID = e.id;
    else if (e.uri == kTransportCCExtensionURI) ids.transportCC = e.id;
  }
  return ids;
}

std::vector<RemoteStream> RemoteStreams(const MediaDescription& m) {
  // The second and later SSRCs of FID and FEC-FR groups are repair streams, so their a=ssrc lines
  // must not create streams of their own.
  std::vector<uint32_t> secondary;
  for (const SsrcGroup& g : m.ssrcGroups) {
    if (g.semantics != "FID" && g.semantics != "FEC-FR") continue;
    for (size_t i = 1; i < g.ssrcs.size(); ++i) secondary.push_back(g.ssrcs[i]);
  }
  auto contains = [](const auto& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  std::vector<RemoteStream> out;
  for (const SsrcAttribute& a : m.ssrcs) {
    if (contains(secondary, a.ssrc)) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const RemoteStream& s) { return s.ssrc == a.ssrc; });
    if (it == out.end()) {
      // A new stream starts with the m-line's first a=msid, if any; an a=ssrc msid attribute
      // replaces it when that attribute parses.
      out.push_back({a.ssrc, {}, {}, "", m.msids.empty() ? Msid{} : m.msids.front()});
      it = out.end() - 1;
    }
    if (a.attribute == "cname") it->cname = a.value;
    if (a.attribute == "msid") {
      if (auto msid = ParseMsid(a.value)) it->msid = *msid;
    }
  }
  // Only a group's second SSRC is attached, to the stream whose SSRC comes first. For "FID 1111
  // 2222", stream 1111 gets rtxSSRC 2222, and the a=ssrc lines for 2222 were skipped above.
  for (const SsrcGroup& g : m.ssrcGroups) {
    if (g.ssrcs.size() < 2) continue;
    for (RemoteStream& s : out) {
      if (s.ssrc != g.ssrcs[0]) continue;
      if (g.semantics == "FID") s.rtxSSRC = g.ssrcs[1];
      if (g.semantics == "FEC-FR") s.fecSSRC = g.ssrcs[1];
    }
  }
  return out;
}

std::vector<Candidate> TransportCandidates(const SessionDescription& remote,
                                           const std::vector<NegotiatedMedia>& media,
                                           const MediaDescription& transport) {
  std::vector<Candidate> out;
  auto add = [&out](const std::vector<Candidate>& candidates) {
    for (const Candidate& c : candidates) {
      // Two candidates are duplicates when component, port and address are equal and the transport
      // matches without regard to case.
      const bool dup = std::any_of(out.begin(), out.end(), [&](const Candidate& o) {
        return o.component == c.component && o.port == c.port && o.address == c.address &&
               EqualsIgnoreCase(o.transport, c.transport);
      });
      if (!dup) out.push_back(c);
    }
  };
  add(transport.candidates);
  if (!out.empty()) return out;
  for (const NegotiatedMedia& nm : media) {
    // nm.index must be a valid index into remote.media.
    const MediaDescription& m = remote.media[nm.index];
    if (!nm.rejected && m.iceUfrag == transport.iceUfrag) add(m.candidates);
  }
  return out;
}

void SetRemoteTransport(NegotiatedSession& session, const SessionDescription& remote,
                        const MediaDescription& transport, SetupRole remoteSetup, SetupRole localSetup) {
  session.remoteIceUfrag = transport.iceUfrag;
  session.remoteIcePwd = transport.icePwd;
  session.remoteIceLite = remote.iceLite;
  session.remoteFingerprints = transport.fingerprints;
  session.remoteSetup = remoteSetup;
  session.localSetup = localSetup;
  session.remoteCandidates = TransportCandidates(remote, session.media, transport);
  session.remoteEndOfCandidates = transport.endOfCandidates;
}

base::Status CheckLocalTransport(const std::string& ufrag, const std::string& pwd,
                                 const Fingerprint& fingerprint,
                                 const std::vector<std::string>& candidates,
                                 std::vector<Candidate>& local) {
  if (auto u = ParseIceCredential(ufrag, "local ice-ufrag"); !u) return std::unexpected(u.error());
  if (auto p = ParseIceCredential(pwd, "local ice-pwd"); !p) return std::unexpected(p.error());
  if (fingerprint.algorithm.empty() || fingerprint.value.empty()) {
    return base::Fail("local DTLS fingerprint is missing");
  }
  // Candidates are appended one by one, so after a failing line `local` still holds those parsed
  // before it.
  for (const std::string& line : candidates) {
    auto c = ParseCandidate(line);
    if (!c) return base::Fail("local " + c.error().Message());
    local.push_back(std::move(*c));
  }
  return {};
}

base::Status CheckLocalTrack(const LocalTrack& t) {
  if (!IsToken(t.cname) || !IsToken(t.streamID) || !IsToken(t.trackID)) {
    return base::Fail("local track needs a cname, stream id and track id without spaces");
  }
  return {};
}

// This is a substring test, so both SAVP and SAVPF protocols count.
bool CarriesSRTP(const MediaDescription& m) { return m.protocol.find("SAVP") != std::string::npos; }

uint64_t RandomSessionID() {
  std::random_device rd;
  // Two draws are joined into 64 bits, and the mask clears the top two, keeping the id below 2^62.
  // Zero becomes 1 because CreateOffer treats a session id of 0 as "pick one".
  const uint64_t id = (static_cast<uint64_t>(rd()) << 32 | rd()) & 0x3fffffffffffffffULL;
  return id == 0 ? 1 : id;
}

}  // namespace webrtc::sdp::detail
