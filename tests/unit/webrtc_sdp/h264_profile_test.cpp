/*
 * Tests ParseH264ProfileLevelID and H264FmtpMatch. ParseH264ProfileLevelID splits a six-digit hex
 * profile-level-id into profile_idc, the constraint-flag byte and level_idc, and maps the first
 * two to a profile. H264FmtpMatch decides whether two fmtp strings name the same H.264 format by
 * comparing profile and packetization mode but not level.
 */
#include <gtest/gtest.h>

#include "webrtc/sdp/h264_profile.hpp"

namespace webrtc::sdp {
namespace {

TEST(H264Profile, ProfileFromProfileIdcAndConstraintFlags) {
  struct Case {
    const char* hex;
    std::optional<H264Profile> profile;
  };
  const Case cases[] = {
      {"42e01f", H264Profile::ConstrainedBaseline},  // browsers
      {"42c01f", H264Profile::ConstrainedBaseline},  // GStreamer
      {"42401f", H264Profile::ConstrainedBaseline},  // constraint_set1 alone is enough
      {"42E01F", H264Profile::ConstrainedBaseline},
      {"4d801f", H264Profile::ConstrainedBaseline},  // Main with constraint_set0
      {"58c01f", H264Profile::ConstrainedBaseline},
      {"42001f", H264Profile::Baseline},
      {"42801f", H264Profile::Baseline},
      {"58801f", H264Profile::Baseline},
      {"58001f", H264Profile::Extended},
      {"4d001f", H264Profile::Main},
      {"4d401f", H264Profile::Main},
      {"64001f", H264Profile::High},
      {"640c1f", H264Profile::ConstrainedHigh},
      {"6e001f", H264Profile::High10},
      {"f4001f", H264Profile::High444Predictive},
      {"42e00f", H264Profile::ConstrainedBaseline},  // other level, same profile
      {"42e11f", std::nullopt},  // reserved low bits set
      {"64081f", std::nullopt},
      {"ff001f", std::nullopt},  // unknown profile_idc
      {"42e01", std::nullopt},
      {"42e01fa", std::nullopt},
      {"42g01f", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseH264ProfileLevelID(c.hex);
    ASSERT_EQ(parsed.has_value(), c.profile.has_value()) << c.hex;
    if (parsed) {
      EXPECT_EQ(parsed->profile, *c.profile) << c.hex;
    }
  }
  // level_idc is the last byte, taken as is.
  EXPECT_EQ(ParseH264ProfileLevelID("42e01f")->levelIDC, 0x1f);
}

TEST(H264Profile, FmtpMatchesByProfileAndPacketizationMode) {
  const std::string ours =
      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
  struct Case {
    const char* offered;
    bool match;
  };
  const Case cases[] = {
      {"level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", true},
      {"packetization-mode=1;profile-level-id=42c01f;level-asymmetry-allowed=1", true},
      {"profile-level-id=42e034;packetization-mode=1", true},    // level not compared
      {"Profile-Level-Id=42E01F; Packetization-Mode=1", true},   // keys without case, spaces
      {"level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f", false},
      {"level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f", false},
      {"profile-level-id=42e01f", false},                        // mode absent = 0
      {"packetization-mode=1;profile-level-id=4d001f", false},
      {"packetization-mode=1;profile-level-id=640c1f", false},
      {"packetization-mode=1", false},                           // absent = Baseline
      {"packetization-mode=1;profile-level-id=zzzzzz", false},
      {"packetization-mode=7;profile-level-id=42e01f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(H264FmtpMatch(c.offered, ours), c.match) << c.offered;
  }
  EXPECT_TRUE(H264FmtpMatch("", ""));  // both default: Baseline, mode 0
}

}  // namespace
}  // namespace webrtc::sdp
