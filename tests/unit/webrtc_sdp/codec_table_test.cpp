/*
 * Tests CodecTable, which holds the codecs, RTCP feedback and RTP header extensions to negotiate
 * for each media kind, and also the Direction helpers. FeedbackText flattens a codec's feedback to
 * strings so that order and duplicates compare as plain vectors. The cases fix how re-registration
 * behaves. Feedback is appended once per type and parameter, compared without case, and a payload
 * type can be reused only by the same codec. A second registration of a header extension widens
 * its directions. ServiceTable from the test utilities is the stock table the offer tests also
 * build on.
 */
#include <gtest/gtest.h>

#include "sdp_test_util.hpp"
#include "webrtc/sdp/codec.hpp"

namespace webrtc {
namespace {

std::vector<std::string> FeedbackText(const RTPCodecParameters& codec) {
  std::vector<std::string> out;
  for (const auto& fb : codec.capability.rtcpFeedback) {
    // An empty parameter gives just the type, so {"nack", ""} becomes "nack" and {"ccm", "fir"}
    // becomes "ccm fir".
    out.push_back(fb.parameter.empty() ? fb.type : fb.type + " " + fb.parameter);
  }
  return out;
}

TEST(CodecTable, ServiceTableHasTheFeedbackListsInOrder) {
  const CodecTable t = sdp::testing::ServiceTable();
  const std::vector<std::string> video = {"goog-remb", "ccm fir", "nack", "nack pli",
                                          "transport-cc"};
  ASSERT_EQ(t.Codecs(MediaKind::Video).size(), 2u);
  EXPECT_EQ(t.Codecs(MediaKind::Video)[0].capability.mimeType, "video/H264");
  EXPECT_EQ(FeedbackText(t.Codecs(MediaKind::Video)[0]), video);
  EXPECT_EQ(FeedbackText(t.Codecs(MediaKind::Video)[1]), video);
  ASSERT_EQ(t.Codecs(MediaKind::Audio).size(), 1u);
  EXPECT_EQ(FeedbackText(t.Codecs(MediaKind::Audio)[0]), std::vector<std::string>{"transport-cc"});
}

TEST(CodecTable, FeedbackIsAddedOnceIgnoringCase) {
  CodecTable t;
  // The inner braces are the capability (MIME type, clock rate, channel count, fmtp, feedback),
  // and 98 is the payload type.
  ASSERT_TRUE(t.RegisterCodec({{"video/VP8", 90000, 0, "", {{"NACK", "PLI"}}}, 98}, MediaKind::Video));
  // Trace: {"nack","pli"} equals the existing "NACK PLI" ignoring case and is dropped. {"nack",""}
  // is new and is appended, and {"Nack",""} then matches it and is dropped. The stored spelling
  // stays the first one seen.
  t.RegisterFeedback({"nack", "pli"}, MediaKind::Video);
  t.RegisterFeedback({"nack", ""}, MediaKind::Video);
  t.RegisterFeedback({"Nack", ""}, MediaKind::Video);
  t.RegisterFeedback({"transport-cc", ""}, MediaKind::Audio);  // no audio codec: no effect
  EXPECT_EQ(FeedbackText(t.Codecs(MediaKind::Video)[0]),
            (std::vector<std::string>{"NACK PLI", "nack"}));
}

TEST(CodecTable, PayloadTypeConflicts) {
  struct Case {
    const char* name;
    RTPCodecParameters second;
    MediaKind kind;
    bool ok;
    size_t videoCodecs;
  };
  const RTPCodecParameters vp8{{"video/VP8", 90000, 0, "", {}}, 98};
  // "same codec again" differs only in MIME case and is accepted without a second entry. Payload
  // type 98 stays taken even for an audio codec, so conflicts are checked across kinds, and 200 is
  // past the 127 limit.
  const Case cases[] = {
      {"same codec again", {{"video/vp8", 90000, 0, "", {}}, 98}, MediaKind::Video, true, 1},
      {"other codec, same pt", {{"video/H264", 90000, 0, "", {}}, 98}, MediaKind::Video, false, 1},
      {"same name, other fmtp", {{"video/VP8", 90000, 0, "x=1", {}}, 98}, MediaKind::Video, false, 1},
      {"audio codec on a video pt", {{"audio/opus", 48000, 2, "", {}}, 98}, MediaKind::Audio, false, 1},
      {"other pt", {{"video/H264", 90000, 0, "", {}}, 96}, MediaKind::Video, true, 2},
      {"pt above 127", {{"video/H264", 90000, 0, "", {}}, 200}, MediaKind::Video, false, 1},
  };
  for (const Case& c : cases) {
    // A fresh table per case keeps each case's registration out of the next. The video count after
    // a failure shows that a refused codec leaves the table unchanged.
    CodecTable t;
    ASSERT_TRUE(t.RegisterCodec(vp8, MediaKind::Video));
    const auto status = t.RegisterCodec(c.second, c.kind);
    EXPECT_EQ(status.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_NE(status.error().Message().find("payload type"), std::string::npos) << c.name;
    }
    EXPECT_EQ(t.Codecs(MediaKind::Video).size(), c.videoCodecs) << c.name;
  }
}

TEST(CodecTable, HeaderExtensionDirections) {
  CodecTable t;
  ASSERT_TRUE(t.RegisterHeaderExtension({"urn:a"}, MediaKind::Video, {Direction::RecvOnly}));
  ASSERT_TRUE(t.RegisterHeaderExtension({"urn:b"}, MediaKind::Video));
  // urn:a, registered with only RecvOnly, allows that direction and nothing else, because SendRecv
  // needs both directions. urn:b, registered without a set, allows any direction.
  EXPECT_TRUE(t.AllowsHeaderExtension("urn:a", MediaKind::Video, Direction::RecvOnly));
  EXPECT_FALSE(t.AllowsHeaderExtension("urn:a", MediaKind::Video, Direction::SendOnly));
  EXPECT_FALSE(t.AllowsHeaderExtension("urn:a", MediaKind::Video, Direction::SendRecv));
  EXPECT_FALSE(t.AllowsHeaderExtension("urn:a", MediaKind::Audio, Direction::RecvOnly));
  EXPECT_TRUE(t.AllowsHeaderExtension("urn:b", MediaKind::Video, Direction::SendRecv));
  // A second registration widens the directions instead of adding a duplicate.
  ASSERT_TRUE(t.RegisterHeaderExtension({"urn:a"}, MediaKind::Video, {Direction::SendOnly}));
  EXPECT_TRUE(t.AllowsHeaderExtension("urn:a", MediaKind::Video, Direction::SendRecv));
  EXPECT_EQ(t.HeaderExtensions(MediaKind::Video).size(), 2u);
  // An empty URI is refused.
  EXPECT_FALSE(t.RegisterHeaderExtension({""}, MediaKind::Video));
}

TEST(CodecTable, CopiesAreIndependent) {
  const CodecTable original = sdp::testing::ServiceTable();
  CodecTable copy = original;
  // The copy's feedback and extensions change without touching the original, which keeps its 5
  // feedback entries.
  copy.RegisterFeedback({"ccm", "tmmbr"}, MediaKind::Video);
  ASSERT_TRUE(copy.RegisterHeaderExtension({"urn:x"}, MediaKind::Audio));
  EXPECT_EQ(original.Codecs(MediaKind::Video)[0].capability.rtcpFeedback.size(), 5u);
  EXPECT_EQ(copy.Codecs(MediaKind::Video)[0].capability.rtcpFeedback.size(), 6u);
  EXPECT_FALSE(original.AllowsHeaderExtension("urn:x", MediaKind::Audio, Direction::RecvOnly));
}

TEST(Direction, ReverseAndCombine) {
  // Reverse swaps only send and receive. ToString and ParseDirection round-trip each value, and
  // parsing is case-sensitive.
  EXPECT_EQ(Reverse(Direction::SendOnly), Direction::RecvOnly);
  EXPECT_EQ(Reverse(Direction::RecvOnly), Direction::SendOnly);
  EXPECT_EQ(Reverse(Direction::SendRecv), Direction::SendRecv);
  EXPECT_EQ(Reverse(Direction::Inactive), Direction::Inactive);
  for (auto d : {Direction::SendRecv, Direction::SendOnly, Direction::RecvOnly, Direction::Inactive}) {
    EXPECT_EQ(ParseDirection(ToString(d)), d);
  }
  EXPECT_FALSE(ParseDirection("SENDONLY"));
}

}  // namespace
}  // namespace webrtc
