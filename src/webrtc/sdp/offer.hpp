#pragma once
// The offering side of negotiation: our offer from the codec table and the m-lines we want,
// and, once the peer answers, the negotiated session from that offer and the parsed answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/sdp/answer.hpp"
#include "webrtc/sdp/codec.hpp"
#include "webrtc/sdp/session_description.hpp"

namespace webrtc::sdp {

// One m-line of the offer: sendonly with a track, otherwise recvonly.
struct OfferedMedia {
  MediaKind kind = MediaKind::Video;
  std::optional<LocalTrack> send;
  // With a track: only the table's codecs of this MIME type are offered, since the track
  // carries nothing else; an answer choosing another codec would get media it cannot decode.
  std::string sendMimeType;

  Direction GetDirection() const { return send ? Direction::SendOnly : Direction::RecvOnly; }
};

struct OfferOptions {
  std::string iceUfrag;
  std::string icePwd;
  Fingerprint fingerprint;              // our DTLS certificate's digest
  std::vector<std::string> candidates;  // our candidate lines, "a=candidate:..." or "candidate:..."
  bool endOfCandidates = true;
  std::vector<OfferedMedia> media;  // m-line i has mid "i"
  uint64_t sessionID = 0;           // the o= line's id; 0 picks one at random
};

struct Offer {
  std::string sdp;  // CRLF line endings
  uint64_t sessionID = 0;
};

// Every m-line offers the codecs of its kind from the table with their feedback and fmtp,
// and the header extensions the table allows for its kind and direction, one id per URI
// across the session. Fails without m-lines, on unusable credentials, fingerprint,
// candidates or track ids, or when the table holds more extensions than one-byte ids allow.
base::Result<Offer> CreateOffer(const CodecTable& table, const OfferOptions& options);

// The session from our offer and the peer's answer: payload types and extension ids as the
// answer gives them, our direction limited by both, ICE and DTLS from the answer's BUNDLE
// transport (a=setup:active in the answer makes us the DTLS server, passive the client).
// Rejected m-lines (port 0) stay rejected. Fails when the answer does not fit the offer:
// another m-line count, kind or mid, no BUNDLE group holding every accepted m-line, an
// accepted m-line without a=rtcp-mux or any codec we offered, missing ICE credentials or
// fingerprint, or a=setup other than active or passive.
base::Result<NegotiatedSession> NegotiateAnswer(const OfferOptions& offer,
                                                const SessionDescription& answer,
                                                const CodecTable& table);

// The mid of offered m-line `index`.
std::string OfferedMid(size_t index);

}  // namespace webrtc::sdp
