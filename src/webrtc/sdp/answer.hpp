#pragma once
// Answer generation: from a parsed offer, the codec table and what the caller does with each
// m-line, the SDP answer text and everything the stack needs after negotiation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/sdp/codec.hpp"
#include "webrtc/sdp/session_description.hpp"

namespace webrtc::sdp {

// A track we send on an m-line: announced with a=msid and a=ssrc (cname, msid).
struct LocalTrack {
  MediaKind kind = MediaKind::Video;
  uint32_t ssrc = 0;
  std::string cname;
  std::string streamID;
  std::string trackID;
};

// What we do with one offered m-line. Receive and send together give sendrecv; neither gives
// inactive. The final direction is also limited by what the offer allows.
struct MediaPlan {
  bool receive = false;
  std::optional<LocalTrack> send;
};

struct AnswerOptions {
  std::string iceUfrag;
  std::string icePwd;
  Fingerprint fingerprint;              // our DTLS certificate's digest
  std::vector<std::string> candidates;  // our candidate lines, "a=candidate:..." or "candidate:..."
  bool endOfCandidates = true;
  // One entry per offered m-line, by index; an absent entry (or index) rejects the m-line.
  std::vector<std::optional<MediaPlan>> plans;
  uint64_t sessionID = 0;  // the o= line's id; 0 picks one at random
  // Receive simulcast as offered (a=rid recv, a=simulcast:recv); otherwise the answer leaves
  // it out and the sender falls back to one stream.
  bool acceptSimulcast = false;
};

// Ids of the header extensions the stack reads or writes itself; 0 when not negotiated.
struct ExtensionIDs {
  int mid = 0;
  int rtpStreamID = 0;
  int repairedRTPStreamID = 0;
  int transportCC = 0;
};

// One stream the remote side announced with a=ssrc (and a=ssrc-group FID / FEC-FR).
struct RemoteStream {
  uint32_t ssrc = 0;
  std::optional<uint32_t> rtxSSRC;
  std::optional<uint32_t> fecSSRC;
  std::string cname;
  Msid msid;
};

struct NegotiatedMedia {
  size_t index = 0;  // position of the m-line in offer and answer
  std::string mid;
  std::string media;  // as offered: "audio", "video", "application"...
  std::optional<MediaKind> kind;
  bool rejected = false;
  Direction direction = Direction::Inactive;  // ours
  std::vector<RTPCodecParameters> codecs;     // offer's payload types, in offer order
  std::vector<RTPHeaderExtensionParameter> headerExtensions;
  ExtensionIDs extensionIDs;
  std::vector<RemoteStream> remoteStreams;
  std::vector<std::string> remoteRids;  // simulcast layers we accepted, in offer order
  Msid remoteMsid;                      // a=msid of the m-line, if any
  std::optional<LocalTrack> localTrack;
  bool rtcpRsize = false;
};

struct NegotiatedSession {
  std::vector<NegotiatedMedia> media;  // every offered m-line, rejected ones too
  std::vector<std::string> bundleMids;
  std::string remoteIceUfrag;
  std::string remoteIcePwd;
  bool remoteIceLite = false;
  std::vector<Fingerprint> remoteFingerprints;
  SetupRole remoteSetup = SetupRole::ActPass;
  SetupRole localSetup = SetupRole::Passive;  // Passive: we are the DTLS server
  // Candidates of the transport m-line, or, when it lists none, those of the other accepted
  // m-lines with the same ICE credentials; deduplicated. Every component and mDNS names are
  // kept: the ICE agent filters what it cannot use.
  std::vector<Candidate> remoteCandidates;
  bool remoteEndOfCandidates = false;
};

struct Answer {
  std::string sdp;  // CRLF line endings
  NegotiatedSession negotiated;
  uint64_t sessionID = 0;  // the o= line's id, to keep it in a later version of the answer
};

// Fails when the offer has no media, when no m-line can be accepted, when the transport
// m-line lacks ICE credentials or a fingerprint or asks for setup holdconn, or when the
// options are unusable (bad credentials, a candidate line that does not parse, a track of
// the wrong kind).
base::Result<Answer> CreateAnswer(const SessionDescription& offer, const CodecTable& table,
                                  const AnswerOptions& options);

}  // namespace webrtc::sdp
