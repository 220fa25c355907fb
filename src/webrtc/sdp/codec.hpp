#pragma once
// Codec vocabulary shared by the stack: codec capabilities, RTCP feedback, RTP header
// extensions, and the table of what a peer connection may negotiate.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace webrtc {

enum class MediaKind { Audio, Video };
std::string_view ToString(MediaKind kind);
std::optional<MediaKind> ParseMediaKind(std::string_view name);

enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };
std::string_view ToString(Direction direction);
std::optional<Direction> ParseDirection(std::string_view name);
// The direction as the other side sees it (sendonly <-> recvonly).
Direction Reverse(Direction direction);
bool Sends(Direction direction);
bool Receives(Direction direction);
Direction MakeDirection(bool send, bool receive);

// ASCII case-insensitive equality; SDP tokens and MIME types compare this way.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

struct RTCPFeedback {
  std::string type;       // "nack", "ccm", "goog-remb", "transport-cc"
  std::string parameter;  // "pli", "fir" or empty
  bool operator==(const RTCPFeedback&) const = default;
};
// Same type and parameter, compared without regard to case.
bool SameFeedback(const RTCPFeedback& a, const RTCPFeedback& b);

struct RTPCodecCapability {
  std::string mimeType;  // "video/H264", "audio/opus"
  uint32_t clockRate = 0;
  uint16_t channels = 0;  // 0 where the codec has none (video)
  std::string sdpFmtpLine;
  std::vector<RTCPFeedback> rtcpFeedback;
  bool operator==(const RTPCodecCapability&) const = default;
};

using PayloadType = uint8_t;

struct RTPCodecParameters {
  RTPCodecCapability capability;
  PayloadType payloadType = 0;
  bool operator==(const RTPCodecParameters&) const = default;
};

struct RTPHeaderExtensionCapability {
  std::string uri;
};

// A header extension as negotiated: its URI and the id both sides use.
struct RTPHeaderExtensionParameter {
  std::string uri;
  int id = 0;
  bool operator==(const RTPHeaderExtensionParameter&) const = default;
};

inline constexpr std::string_view kMidExtensionURI = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr std::string_view kRTPStreamIDExtensionURI =
    "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
inline constexpr std::string_view kRepairedRTPStreamIDExtensionURI =
    "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
inline constexpr std::string_view kTransportCCExtensionURI =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// The part of a MIME type after the slash ("video/H264" -> "H264").
std::string_view EncodingName(std::string_view mimeType);

// What a peer connection may negotiate. A plain value: copying it gives an independent table,
// so what one connection records never shows up in another's.
class CodecTable {
 public:
  struct HeaderExtension {
    RTPHeaderExtensionCapability capability;
    std::vector<Direction> allowedDirections;  // empty: every direction
  };

  // Fails when the payload type is already held by a different codec (of either kind, since
  // BUNDLE puts all kinds on one transport). Registering the same codec again changes nothing.
  base::Status RegisterCodec(RTPCodecParameters codec, MediaKind kind);

  // Adds the entry to every codec of the kind that does not hold it yet (case-insensitive).
  void RegisterFeedback(const RTCPFeedback& feedback, MediaKind kind);

  // Registering a URI twice for a kind widens its allowed directions.
  base::Status RegisterHeaderExtension(RTPHeaderExtensionCapability extension, MediaKind kind,
                                       std::vector<Direction> allowedDirections = {});

  const std::vector<RTPCodecParameters>& Codecs(MediaKind kind) const;
  const std::vector<HeaderExtension>& HeaderExtensions(MediaKind kind) const;

  // True when the extension is registered for the kind and may be used in that direction
  // (sendrecv needs both sendonly and recvonly; inactive needs either).
  bool AllowsHeaderExtension(std::string_view uri, MediaKind kind, Direction direction) const;

 private:
  static size_t Index(MediaKind kind) { return kind == MediaKind::Audio ? 0 : 1; }
  std::vector<RTPCodecParameters> codecs_[2];
  std::vector<HeaderExtension> extensions_[2];
};

}  // namespace webrtc
