#pragma once
// Pieces of negotiation that answering and offering share: what the remote side announced,
// the transport's candidates, checks of our own values.
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "webrtc/sdp/answer.hpp"

namespace webrtc::sdp::detail {

// Ids of the extensions among `extensions` that the stack reads or writes itself.
ExtensionIDs KnownIDs(const std::vector<RTPHeaderExtensionParameter>& extensions);

// Primary streams from a=ssrc, with their retransmission and FEC streams from the groups.
std::vector<RemoteStream> RemoteStreams(const MediaDescription& m);

// The transport m-line's candidates. Other m-lines describe transports that BUNDLE discards,
// so their candidates are used only when the transport m-line has none (descriptions that
// list candidates once) and they share its ICE credentials.
std::vector<Candidate> TransportCandidates(const SessionDescription& remote,
                                           const std::vector<NegotiatedMedia>& media,
                                           const MediaDescription& transport);

// The remote side's transport as `session` keeps it: ICE credentials and candidates,
// fingerprints, and the DTLS roles of both sides.
void SetRemoteTransport(NegotiatedSession& session, const SessionDescription& remote,
                        const MediaDescription& transport, SetupRole remoteSetup, SetupRole localSetup);

// Our ICE credentials, fingerprint and candidate lines; the parsed candidates go to `local`.
base::Status CheckLocalTransport(const std::string& ufrag, const std::string& pwd,
                                 const Fingerprint& fingerprint,
                                 const std::vector<std::string>& candidates,
                                 std::vector<Candidate>& local);

// cname and msid ids go into a=ssrc and a=msid lines as single tokens.
base::Status CheckLocalTrack(const LocalTrack& track);

bool CarriesSRTP(const MediaDescription& m);

uint64_t RandomSessionID();

}  // namespace webrtc::sdp::detail
