/*
 * Checks that media::NewAPI builds a codec table and a processing chain: two video codecs and one
 * audio codec in registration order, the RTCP feedback each holds once every stage has added its
 * own, the header extensions allowed per kind, and a chain of seven stages. Separate NewAPI calls
 * must yield separate objects, so feedback is never added twice. RegisterCodecs must fail with a
 * message naming the codec whose payload type is already taken.
 */
#include "media/engine.hpp"

#include <gtest/gtest.h>

namespace {

using webrtc::MediaKind;
using webrtc::RTCPFeedback;

// Expected feedback for every video codec, in the order the stages append it. The vector
// comparison is ordered, so reordering the stages fails both video checks.
const std::vector<RTCPFeedback> kVideoFeedback = {
    {"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}, {"transport-cc", ""}};

// Collects the URIs of the header extensions registered for one kind in the table's order, so
// tests compare order as well as content.
std::vector<std::string> uris(const webrtc::CodecTable& t, MediaKind kind) {
  std::vector<std::string> out;
  for (const auto& e : t.HeaderExtensions(kind)) out.push_back(e.capability.uri);
  return out;
}

TEST(NewAPI, CodecTableInRegistrationOrderWithFinalFeedback) {
  // NewAPI is called with nullptr throughout. ASSERT stops the test before a failed result is
  // dereferenced and prints its error message.
  auto api = media::NewAPI(nullptr);
  ASSERT_TRUE(api) << api.error().Message();
  const auto& t = (*api)->Codecs();

  const auto& video = t.Codecs(MediaKind::Video);
  // ASSERT rather than EXPECT, because the indexing below would read past the end of a shorter
  // vector.
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0].capability.mimeType, "video/H264");
  EXPECT_EQ(video[0].payloadType, 96);
  EXPECT_EQ(video[0].capability.clockRate, 90000u);
  EXPECT_EQ(video[0].capability.sdpFmtpLine,
            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  EXPECT_EQ(video[1].capability.mimeType, "video/VP8");
  EXPECT_EQ(video[1].payloadType, 98);
  EXPECT_EQ(video[1].capability.sdpFmtpLine, "");
  // "nack" and "nack pli" come from both the table and the NACK stages, yet stand once.
  EXPECT_EQ(video[0].capability.rtcpFeedback, kVideoFeedback);
  EXPECT_EQ(video[1].capability.rtcpFeedback, kVideoFeedback);

  const auto& audio = t.Codecs(MediaKind::Audio);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].capability.mimeType, "audio/opus");
  EXPECT_EQ(audio[0].payloadType, 111);
  EXPECT_EQ(audio[0].capability.clockRate, 48000u);
  EXPECT_EQ(audio[0].capability.channels, 2);
  // Audio gets only transport-cc, so the NACK, PLI, FIR and REMB feedback is attached to video
  // codecs alone.
  EXPECT_EQ(audio[0].capability.rtcpFeedback, (std::vector<RTCPFeedback>{{"transport-cc", ""}}));
}

TEST(NewAPI, HeaderExtensionsAndChain) {
  auto api = media::NewAPI(nullptr);
  ASSERT_TRUE(api);
  const std::string twcc(webrtc::kTransportCCExtensionURI);
  EXPECT_EQ(uris((*api)->Codecs(), MediaKind::Video),
            (std::vector<std::string>{std::string(webrtc::kMidExtensionURI),
                                      std::string(webrtc::kRTPStreamIDExtensionURI),
                                      std::string(webrtc::kRepairedRTPStreamIDExtensionURI), twcc}));
  EXPECT_EQ(uris((*api)->Codecs(), MediaKind::Audio), std::vector<std::string>{twcc});
  // Both directions are checked, since AllowsHeaderExtension takes the direction as an argument.
  for (auto dir : {webrtc::Direction::SendOnly, webrtc::Direction::RecvOnly}) {
    EXPECT_TRUE((*api)->Codecs().AllowsHeaderExtension(webrtc::kMidExtensionURI, MediaKind::Video, dir));
    EXPECT_TRUE((*api)->Codecs().AllowsHeaderExtension(twcc, MediaKind::Audio, dir));
  }
  // PLI generator, NACK responder and generator, RR, SR, statistics, TWCC.
  EXPECT_EQ((*api)->Chain().Size(), 7u);
}

// Every request builds its own objects; a second call does not add feedback twice.
TEST(NewAPI, CallsAreIndependent) {
  auto a = media::NewAPI(nullptr);
  ASSERT_TRUE(a);
  auto b = media::NewAPI(nullptr);
  ASSERT_TRUE(b);
  // Distinct pointers show that no instance is shared. The later call's codec then carries the
  // same feedback list as the first, so nothing was appended a second time.
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ((*b)->Codecs().Codecs(MediaKind::Video)[0].capability.rtcpFeedback, kVideoFeedback);
  EXPECT_EQ((*a)->Codecs().Codecs(MediaKind::Video)[0].capability.rtcpFeedback, kVideoFeedback);
}

TEST(RegisterCodecs, TakenPayloadTypeNamesTheCodec) {
  webrtc::CodecTable t;
  // An AV1 entry takes payload type 98 first. VP8, which RegisterCodecs gives type 98 as the
  // NewAPI test shows, then collides with it.
  ASSERT_TRUE(t.RegisterCodec({{"video/AV1", 90000, 0, "", {}}, 98}, MediaKind::Video));
  auto st = media::RegisterCodecs(t);
  ASSERT_FALSE(st);
  // rfind starting at position 0 can only match at the start, so this checks that the message
  // begins with the prefix.
  EXPECT_EQ(st.error().Message().rfind("failed to register VP8: ", 0), 0u) << st.error().Message();
}

}  // namespace
