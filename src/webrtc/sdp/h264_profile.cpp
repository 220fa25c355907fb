/*
 * Derives the H.264 profile and level from fmtp parameters and compares two fmtp lines for codec
 * matching. ParseH264ProfileLevelID reads three hex bytes and returns the first table row whose
 * profile_idc equals the first byte and whose flag pattern fits the second. H264FmtpMatch combines
 * that with the packetization mode and applies the defaults for absent parameters.
 */
#include "webrtc/sdp/h264_profile.hpp"

#include <array>

#include "webrtc/sdp/fmtp.hpp"

namespace webrtc::sdp {
namespace {

// One row of RFC 6184 Table 5: profile_idc and a pattern over the constraint-flag byte,
// most significant bit first ('1' set, '0' clear, 'x' either).
struct ProfilePattern {
  uint8_t profileIDC;
  const char* iop;
  H264Profile profile;
};

constexpr std::array<ProfilePattern, 16> kPatterns{{
    {0x42, "x1xx0000", H264Profile::ConstrainedBaseline},
    {0x4D, "1xxx0000", H264Profile::ConstrainedBaseline},
    {0x58, "11xx0000", H264Profile::ConstrainedBaseline},
    {0x42, "x0xx0000", H264Profile::Baseline},
    {0x58, "10xx0000", H264Profile::Baseline},
    {0x58, "00xx0000", H264Profile::Extended},
    {0x4D, "0x0x0000", H264Profile::Main},
    {0x64, "00000000", H264Profile::High},
    {0x64, "00001100", H264Profile::ConstrainedHigh},
    {0x6E, "00000000", H264Profile::High10},
    {0x7A, "00000000", H264Profile::High422},
    {0xF4, "00000000", H264Profile::High444Predictive},
    {0x6E, "00010000", H264Profile::High10Intra},
    {0x7A, "00010000", H264Profile::High422Intra},
    {0xF4, "00010000", H264Profile::High444Intra},
    {0x2C, "00010000", H264Profile::CAVLC444Intra},
}};

// Character i of the pattern tests bit 7-i, so the first character is the most significant bit.
// For iop 0x40 (01000000) only position 1 is set, so it passes "x1xx0000" and fails any pattern
// with '0' there.
bool MatchesPattern(uint8_t iop, const char* pattern) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool set = (iop >> (7 - bit)) & 1;
    if (pattern[bit] == '1' && !set) return false;
    if (pattern[bit] == '0' && set) return false;
  }
  return true;
}

// Each character shifts the value left four bits before adding its digit, so "1f" gives 0x01 and
// then 0x1f. Any non-hex character yields nothing. Callers pass exactly two characters, so nothing
// is shifted out.
std::optional<uint8_t> HexByte(std::string_view s) {
  uint8_t value = 0;
  for (char c : s) {
    value = static_cast<uint8_t>(value << 4);
    if (c >= '0' && c <= '9') value |= c - '0';
    else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
    else return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<H264ProfileLevelID> ParseH264ProfileLevelID(std::string_view hex) {
  // Two hex digits each for profile_idc, the constraint flags and the level.
  if (hex.size() != 6) return std::nullopt;
  const auto idc = HexByte(hex.substr(0, 2));
  const auto iop = HexByte(hex.substr(2, 2));
  const auto level = HexByte(hex.substr(4, 2));
  if (!idc || !iop || !level) return std::nullopt;
  for (const ProfilePattern& p : kPatterns) {
    if (p.profileIDC == *idc && MatchesPattern(*iop, p.iop)) {
      return H264ProfileLevelID{p.profile, *level};
    }
  }
  return std::nullopt;
}

std::optional<H264ProfileLevelID> H264ProfileFromFmtp(std::string_view fmtp) {
  const FmtpParams params = FmtpParams::Parse(fmtp);
  const auto value = params.Get("profile-level-id");
  // A present but unparsable value yields nothing, which makes H264FmtpMatch fail.
  if (!value) return H264ProfileLevelID{H264Profile::Baseline, 10};
  return ParseH264ProfileLevelID(*value);
}

std::optional<int> H264PacketizationMode(std::string_view fmtp) {
  const FmtpParams params = FmtpParams::Parse(fmtp);
  const auto value = params.Get("packetization-mode");
  // Only the exact strings "0", "1" and "2" after trimming are accepted; "01", or a bare key
  // without a value, yields nothing.
  if (!value) return 0;
  if (*value == "0") return 0;
  if (*value == "1") return 1;
  if (*value == "2") return 2;
  return std::nullopt;
}

bool H264FmtpMatch(std::string_view a, std::string_view b) {
  const auto modeA = H264PacketizationMode(a);
  const auto modeB = H264PacketizationMode(b);
  // An unreadable mode or profile on either side counts as no match.
  if (!modeA || !modeB || *modeA != *modeB) return false;
  const auto profileA = H264ProfileFromFmtp(a);
  const auto profileB = H264ProfileFromFmtp(b);
  return profileA && profileB && profileA->profile == profileB->profile;
}

}  // namespace webrtc::sdp
