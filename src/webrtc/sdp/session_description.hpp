#pragma once
// The parsed form of an SDP offer: what the answer generator and the stack read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/sdp/candidate.hpp"
#include "webrtc/sdp/codec.hpp"

namespace webrtc::sdp {

struct Fingerprint {
  std::string algorithm;  // lower case: "sha-256"
  std::vector<uint8_t> value;
  bool operator==(const Fingerprint&) const = default;
};

enum class SetupRole { ActPass, Active, Passive, HoldConn };
std::string_view ToString(SetupRole role);

// One payload type of an m-line with what its rtpmap, fmtp and rtcp-fb lines say.
struct MediaFormat {
  PayloadType payloadType = 0;
  std::string encodingName;  // "VP8", "opus"; from the static table when rtpmap is absent
  uint32_t clockRate = 0;
  uint16_t channels = 0;     // 0 when the rtpmap gives none
  std::string fmtp;
  std::vector<RTCPFeedback> feedback;  // own entries, then the "*" ones
};

struct ExtMap {
  int id = 0;
  std::optional<Direction> direction;
  std::string uri;
  std::string attributes;
};

struct SsrcAttribute {
  uint32_t ssrc = 0;
  std::string attribute;  // "cname", "msid", "label"
  std::string value;
};

struct SsrcGroup {
  std::string semantics;  // "FID", "FEC-FR", "SIM"
  std::vector<uint32_t> ssrcs;
};

struct Msid {
  std::string streamID;
  std::string trackID;  // may be empty
};

struct Rid {
  std::string id;
  Direction direction = Direction::SendOnly;  // "send" or "recv" of the line
  std::vector<PayloadType> payloadTypes;
  std::string restrictions;  // the rest of the line, as written
};

struct SimulcastLayer {
  std::string rid;
  bool paused = false;
};
// Each stream is a list of alternative rids (RFC 8853: ';' between streams, ',' within).
using SimulcastStreams = std::vector<std::vector<SimulcastLayer>>;

struct Simulcast {
  SimulcastStreams send;
  SimulcastStreams recv;
};

struct MediaDescription {
  std::string media;  // "audio", "video", "application", ...
  std::optional<MediaKind> kind;
  uint16_t port = 0;
  uint16_t portCount = 1;
  std::string protocol;
  std::vector<std::string> formats;  // as listed on the m-line

  bool rejected = false;     // port 0
  bool dataChannel = false;  // an SCTP application m-line

  std::string mid;
  Direction direction = Direction::SendRecv;

  // Effective transport values: the m-line's own, else the session's.
  std::string iceUfrag;
  std::string icePwd;
  std::vector<std::string> iceOptions;
  std::vector<Fingerprint> fingerprints;
  std::optional<SetupRole> setup;

  bool rtcpMux = false;
  bool rtcpRsize = false;

  std::vector<MediaFormat> codecs;  // RTP m-lines only, in m-line order
  std::vector<ExtMap> extmaps;      // session-level ones first
  std::vector<SsrcAttribute> ssrcs;
  std::vector<SsrcGroup> ssrcGroups;
  std::vector<Msid> msids;
  std::vector<Rid> rids;
  std::optional<Simulcast> simulcast;

  std::vector<Candidate> candidates;
  bool endOfCandidates = false;

  const MediaFormat* FindCodec(PayloadType pt) const;
};

struct SessionDescription {
  std::string origin;  // the o= line's value
  std::string sessionName;
  std::vector<std::vector<std::string>> bundleGroups;  // a=group:BUNDLE mids
  bool iceLite = false;
  bool extmapAllowMixed = false;

  // Session-level values, also folded into each m-line.
  std::string iceUfrag;
  std::string icePwd;
  std::vector<Fingerprint> fingerprints;
  std::optional<SetupRole> setup;

  std::vector<MediaDescription> media;
};

}  // namespace webrtc::sdp
