#pragma once
// H.264 profile-level-id and packetization-mode as RFC 6184 defines them, for codec matching.
#include <cstdint>
#include <optional>
#include <string_view>

namespace webrtc::sdp {

enum class H264Profile {
  ConstrainedBaseline,
  Baseline,
  Main,
  Extended,
  High,
  ConstrainedHigh,
  High10,
  High422,
  High444Predictive,
  High10Intra,
  High422Intra,
  High444Intra,
  CAVLC444Intra,
};

struct H264ProfileLevelID {
  H264Profile profile;
  uint8_t levelIDC;
};

// Parses the six hex digits of profile-level-id; the profile comes from profile_idc and the
// constraint flags (so 42e01f and 42c01f are both Constrained Baseline). Nothing for an
// unknown profile or malformed text.
std::optional<H264ProfileLevelID> ParseH264ProfileLevelID(std::string_view hex);

// The profile-level-id of an fmtp line; absent means Baseline level 1 (RFC 6184 8.1).
std::optional<H264ProfileLevelID> H264ProfileFromFmtp(std::string_view fmtp);

// packetization-mode of an fmtp line; absent means 0. Nothing when it is not 0, 1 or 2.
std::optional<int> H264PacketizationMode(std::string_view fmtp);

// Same profile and packetization mode; the level is not compared (level-asymmetry-allowed).
bool H264FmtpMatch(std::string_view a, std::string_view b);

}  // namespace webrtc::sdp
