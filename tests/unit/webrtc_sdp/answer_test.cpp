/*
 * Tests for CreateAnswer: each test reads an offer file, sometimes edits its text, answers it with
 * AnswerOptions and a CodecTable, then parses the answer back and checks both the SDP text and the
 * NegotiatedSession the stack uses afterwards. Options builds a baseline with fixed ICE
 * credentials, fingerprint, two candidates and one MediaPlan copied to every m-line, and tests
 * override single plans by index. MustParse and MustAnswer record a gtest failure on error but
 * still return an empty value, so the later ASSERT_EQ on sizes is what stops a broken case.
 * HasLine only matches a whole CRLF-delimited line.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sdp_test_util.hpp"
#include "webrtc/sdp/answer.hpp"
#include "webrtc/sdp/parser.hpp"

namespace webrtc::sdp {
namespace {

using testing::ReadOffer;
using testing::ServiceTable;

// One candidate is written without the a= prefix and one with it; the answer carries both as
// a=candidate lines, as ChromiumPublisher checks.
const char* kHostCandidate = "candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host";
const char* kSrflxCandidate =
    "a=candidate:2 1 udp 1694498815 127.0.0.1 40001 typ srflx raddr 127.0.0.1 rport 40000";

// plans.assign gives every m-line the same plan; std::nullopt means no plan, which rejects that
// m-line. A fixed sessionID of 42 makes the o= line predictable, while 0 asks CreateAnswer to pick
// one.
AnswerOptions Options(size_t mlines, std::optional<MediaPlan> plan) {
  AnswerOptions o;
  o.iceUfrag = "ostU";
  o.icePwd = "ostrelpasswordostrelpw";
  // 32 bytes is the sha-256 digest length; the same bytes must come back in every m-line's
  // fingerprint.
  o.fingerprint = {"sha-256", std::vector<uint8_t>(32, 0xA5)};
  o.candidates = {kHostCandidate, kSrflxCandidate};
  o.plans.assign(mlines, plan);
  o.sessionID = 42;
  return o;
}

// The first MediaPlan field is whether to receive and the second the track to send, so this plan
// receives and sends nothing.
MediaPlan Receive() { return MediaPlan{true, std::nullopt}; }

// The cname, stream ID and per-kind track ID set here are what the a=ssrc and a=msid checks look
// for.
LocalTrack Track(MediaKind kind, uint32_t ssrc) {
  return {kind, ssrc, "ostrel", "room-stream", kind == MediaKind::Video ? "video" : "audio"};
}

// EXPECT rather than ASSERT, so a parse error is reported and the caller gets an empty
// SessionDescription instead of returning from a helper.
SessionDescription MustParse(const std::string& text) {
  auto parsed = Parse(text);
  EXPECT_TRUE(parsed) << parsed.error().Message();
  return parsed ? std::move(*parsed) : SessionDescription{};
}

// Same pattern as MustParse; ServiceTable is the default codec table unless a test registers extra
// entries.
Answer MustAnswer(const std::string& offerText, const AnswerOptions& options,
                  const CodecTable& table = ServiceTable()) {
  auto answer = CreateAnswer(MustParse(offerText), table, options);
  EXPECT_TRUE(answer) << answer.error().Message();
  return answer ? std::move(*answer) : Answer{};
}

// CRLF is required on both sides, so a line that only starts with the text does not match; the
// first SDP line has no leading CRLF, so tests check it with starts_with.
bool HasLine(const std::string& sdp, const std::string& line) {
  return sdp.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Renders each rtcp-fb as "type" or "type parameter", e.g. "nack pli", in answer order.
std::vector<std::string> Feedback(const MediaFormat& f) {
  std::vector<std::string> out;
  for (const auto& fb : f.feedback) {
    out.push_back(fb.parameter.empty() ? fb.type : fb.type + " " + fb.parameter);
  }
  return out;
}

// Pairs of extension ID and URI in answer order; IDs are the offer's own numbering.
std::vector<std::pair<int, std::string>> Extmaps(const MediaDescription& m) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : m.extmaps) out.emplace_back(e.id, e.uri);
  return out;
}

// The full feedback set expected on every answered video codec when the offer lists all of them.
const std::vector<std::string> kVideoFeedback = {"goog-remb", "ccm fir", "nack", "nack pli",
                                                 "transport-cc"};
// std::string copies let the URI constants compare directly inside the pair vectors.
const std::string kTWCC(kTransportCCExtensionURI);
const std::string kMid(kMidExtensionURI);
const std::string kRid(kRTPStreamIDExtensionURI);
const std::string kRRid(kRepairedRTPStreamIDExtensionURI);

// Answers a two m-line Chromium publish offer with both m-lines receiving and checks format,
// media, transport and negotiated state.
TEST(SdpAnswer, ChromiumPublisher) {
  const Answer a = MustAnswer(ReadOffer("chromium-publish.sdp"), Options(2, Receive()));
  // Every line ends in CRLF, and the answer parses back.
  EXPECT_TRUE(a.sdp.ends_with("\r\n"));
  // Every LF must have a CR right before it.
  for (size_t i = 0; i < a.sdp.size(); ++i) {
    if (a.sdp[i] == '\n') {
      ASSERT_EQ(a.sdp[i - 1], '\r') << "bare LF at " << i;
    }
  }
  // Reading the answer back through Parse checks it is valid SDP and lets the rest look at fields
  // instead of text.
  const SessionDescription ans = MustParse(a.sdp);
  ASSERT_EQ(ans.bundleGroups.size(), 1u);
  EXPECT_EQ(ans.bundleGroups[0], (std::vector<std::string>{"0", "1"}));
  // extmap-allow-mixed is echoed, but ice-lite is never put in the answer even though the
  // attribute exists.
  EXPECT_TRUE(ans.extmapAllowMixed);
  EXPECT_FALSE(ans.iceLite);
  EXPECT_EQ(a.sdp.find("ice-lite"), std::string::npos);

  const MediaDescription& audio = ans.media[0];
  EXPECT_EQ(audio.media, "audio");
  EXPECT_EQ(audio.mid, "0");
  EXPECT_EQ(audio.direction, Direction::RecvOnly);
  // Only opus 111 survives from the audio m-line, answered with no fmtp and only transport-cc
  // feedback.
  EXPECT_EQ(audio.formats, std::vector<std::string>{"111"});
  EXPECT_EQ(audio.codecs[0].encodingName, "opus");
  EXPECT_EQ(audio.codecs[0].channels, 2);
  EXPECT_EQ(Feedback(audio.codecs[0]), std::vector<std::string>{"transport-cc"});
  EXPECT_EQ(audio.codecs[0].fmtp, "");
  // Audio keeps only transport-cc, under the offer's ID 3.
  EXPECT_EQ(Extmaps(audio), (std::vector<std::pair<int, std::string>>{{3, kTWCC}}));

  const MediaDescription& video = ans.media[1];
  EXPECT_EQ(video.direction, Direction::RecvOnly);
  // VP8 96 and H264 108, the offered H.264 whose profile-level-id 42e01f matches the table.
  EXPECT_EQ(video.formats, (std::vector<std::string>{"96", "108"}));
  EXPECT_EQ(video.codecs[0].encodingName, "VP8");
  EXPECT_EQ(video.codecs[1].encodingName, "H264");
  EXPECT_EQ(video.codecs[1].fmtp,
            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  for (const MediaFormat& f : video.codecs) EXPECT_EQ(Feedback(f), kVideoFeedback);
  EXPECT_EQ(Extmaps(video), (std::vector<std::pair<int, std::string>>{
                                {3, kTWCC}, {4, kMid}, {10, kRid}, {11, kRRid}}));

  // All m-lines repeat the same ICE credentials, passive setup, fingerprint and candidates.
  for (const MediaDescription& m : ans.media) {
    EXPECT_TRUE(m.rtcpMux);
    EXPECT_TRUE(m.rtcpRsize);
    EXPECT_EQ(m.iceUfrag, "ostU");
    EXPECT_EQ(m.icePwd, "ostrelpasswordostrelpw");
    EXPECT_EQ(m.setup, SetupRole::Passive);
    ASSERT_EQ(m.fingerprints.size(), 1u);
    EXPECT_EQ(m.fingerprints[0].value, std::vector<uint8_t>(32, 0xA5));
    ASSERT_EQ(m.candidates.size(), 2u);
    EXPECT_EQ(m.candidates[0].raw, std::string("a=") + kHostCandidate);
    EXPECT_EQ(m.candidates[1].raw, kSrflxCandidate);
    EXPECT_TRUE(m.endOfCandidates);
    // The port is the first UDP component-1 candidate's, here the host candidate.
    EXPECT_EQ(m.port, 40000);  // default candidate
    // No a=ssrc lines, since every plan only receives.
    EXPECT_TRUE(m.ssrcs.empty());
  }
  EXPECT_TRUE(HasLine(a.sdp, "c=IN IP4 127.0.0.1"));
  // The o= line carries the session ID 42 and version 2; starts_with is needed because HasLine
  // cannot match the first line.
  EXPECT_TRUE(a.sdp.starts_with("v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"));

  // What the stack needs afterwards.
  const NegotiatedSession& n = a.negotiated;
  // The negotiated session holds the remote side's values taken from the offer.
  EXPECT_EQ(n.remoteIceUfrag, "FShf");
  EXPECT_EQ(n.remoteIcePwd, "xEwhUO/U4fYlSakqL+h9KIe8");
  EXPECT_FALSE(n.remoteIceLite);
  ASSERT_EQ(n.remoteFingerprints.size(), 1u);
  EXPECT_EQ(n.remoteFingerprints[0].algorithm, "sha-256");
  EXPECT_EQ(n.remoteFingerprints[0].value[0], 0xB8);
  // The offer said actpass, so we answer passive.
  EXPECT_EQ(n.remoteSetup, SetupRole::ActPass);
  EXPECT_EQ(n.localSetup, SetupRole::Passive);
  // Six remote candidates, all from the audio m-line, which carries the bundle transport.
  EXPECT_EQ(n.remoteCandidates.size(), 6u);  // the audio (transport) m-line's
  EXPECT_EQ(n.remoteCandidates[0].port, 38753);
  EXPECT_EQ(n.bundleMids, (std::vector<std::string>{"0", "1"}));
  ASSERT_EQ(n.media.size(), 2u);
  const NegotiatedMedia& na = n.media[0];
  EXPECT_EQ(na.kind, MediaKind::Audio);
  EXPECT_EQ(na.extensionIDs.transportCC, 3);
  // An ID of 0 means the mid extension was not negotiated on audio, whose only extmap is
  // transport-cc.
  EXPECT_EQ(na.extensionIDs.mid, 0);
  ASSERT_EQ(na.remoteStreams.size(), 1u);
  EXPECT_EQ(na.remoteStreams[0].ssrc, 906723705u);
  EXPECT_EQ(na.remoteStreams[0].cname, "9j6417/4R2kuRKHB");
  EXPECT_EQ(na.remoteStreams[0].msid.trackID, "a9bf02fd-e1eb-4ea4-8273-a9261467b4cd");
  const NegotiatedMedia& nv = n.media[1];
  EXPECT_EQ(nv.mid, "1");
  EXPECT_EQ(nv.extensionIDs.mid, 4);
  EXPECT_EQ(nv.extensionIDs.rtpStreamID, 10);
  EXPECT_EQ(nv.extensionIDs.repairedRTPStreamID, 11);
  EXPECT_EQ(nv.extensionIDs.transportCC, 3);
  ASSERT_EQ(nv.codecs.size(), 2u);
  EXPECT_EQ(nv.codecs[0].payloadType, 96);
  EXPECT_EQ(nv.codecs[0].capability.mimeType, "video/VP8");
  EXPECT_EQ(nv.codecs[1].payloadType, 108);
  EXPECT_EQ(nv.codecs[1].capability.rtcpFeedback.size(), 5u);
  ASSERT_EQ(nv.remoteStreams.size(), 1u);
  EXPECT_EQ(nv.remoteStreams[0].ssrc, 3764291955u);
  // The video stream's RTX SSRC is paired with its primary SSRC.
  EXPECT_EQ(nv.remoteStreams[0].rtxSSRC, 3557443406u);
}

// Viewer offers put video first; each m-line gets a send-only plan with a track of its kind, so
// both answer SendOnly.
TEST(SdpAnswer, ViewersGetSendOnlyTracks) {
  struct Case {
    const char* file;
    std::vector<std::string> videoFormats;
    std::vector<std::string> videoFeedback;
    std::vector<std::string> audioFormats;
    std::vector<std::string> audioFeedback;
    // The mid extension ID differs per offer, 9 for Chromium and 1 for aiortc.
    int videoMidID;
  };
  const Case cases[] = {
      {"chromium-view.sdp", {"96", "108"}, kVideoFeedback, {"111"}, {"transport-cc"}, 9},
      // aiortc offers fewer feedback types: only those both sides have are answered.
      {"aiortc-view.sdp", {"97", "101"}, {"goog-remb", "nack", "nack pli"}, {"96"}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const SessionDescription offer = MustParse(ReadOffer(c.file));
    // Plans start empty and are filled by the kind read from each offered m-line, so every track
    // matches its m-line.
    AnswerOptions o = Options(2, std::nullopt);
    for (size_t i = 0; i < 2; ++i) {
      // Dereferences the optional kind, so the offer's first two m-lines must have a recognised
      // media kind.
      const MediaKind kind = *offer.media[i].kind;
      o.plans[i] = MediaPlan{false, Track(kind, kind == MediaKind::Video ? 1111 : 2222)};
    }
    auto a = CreateAnswer(offer, ServiceTable(), o);
    ASSERT_TRUE(a) << a.error().Message();
    const SessionDescription ans = MustParse(a->sdp);
    const MediaDescription& video = ans.media[0];
    const MediaDescription& audio = ans.media[1];
    EXPECT_EQ(video.direction, Direction::SendOnly);
    EXPECT_EQ(audio.direction, Direction::SendOnly);
    EXPECT_EQ(video.formats, c.videoFormats);
    for (const MediaFormat& f : video.codecs) EXPECT_EQ(Feedback(f), c.videoFeedback);
    EXPECT_EQ(audio.formats, c.audioFormats);
    EXPECT_EQ(Feedback(audio.codecs[0]), c.audioFeedback);
    ASSERT_EQ(video.msids.size(), 1u);
    EXPECT_EQ(video.msids[0].streamID, "room-stream");
    EXPECT_EQ(video.msids[0].trackID, "video");
    // Video advertises its SSRC in a=ssrc lines; audio is checked for its a=msid line.
    EXPECT_TRUE(HasLine(a->sdp, "a=ssrc:1111 cname:ostrel"));
    EXPECT_TRUE(HasLine(a->sdp, "a=ssrc:1111 msid:room-stream video"));
    EXPECT_TRUE(HasLine(a->sdp, "a=ssrc:2222 cname:ostrel"));
    EXPECT_TRUE(HasLine(a->sdp, "a=msid:room-stream audio"));
    EXPECT_EQ(a->negotiated.media[0].extensionIDs.mid, c.videoMidID);
    EXPECT_EQ(a->negotiated.media[0].localTrack->ssrc, 1111u);
    // Nothing is received, so no remote streams are negotiated.
    EXPECT_TRUE(a->negotiated.media[0].remoteStreams.empty());  // we receive nothing
  }
}

// Other publishers differ in m-line order, mid names, codec spelling and where ICE data sits; each
// is answered receiving on both m-lines.
TEST(SdpAnswer, HandWrittenPublishers) {
  struct Case {
    const char* file;
    std::vector<std::string> media;
    std::vector<std::vector<std::string>> formats;
    std::vector<std::string> bundle;
    // Number of remote candidates the offer provides for the bundle transport.
    size_t remoteCandidates;
  };
  const Case cases[] = {
      // OBS: session-level ICE and fingerprint, audio first, candidates only in m-line 0.
      {"obs-publish.sdp", {"audio", "video"}, {{"111"}, {"96"}}, {"0", "1"}, 2},
      // GStreamer: 42c01f is Constrained Baseline like our 42e01f; OPUS in upper case.
      {"gstreamer-publish.sdp", {"video", "audio"}, {{"96"}, {"97"}}, {"video0", "audio1"}, 2},
      // Safari: its first H.264 is Constrained High (640c1f), not ours.
      {"safari-publish.sdp", {"video", "audio"}, {{"98", "100"}, {"111"}}, {"0", "1"}, 3},
      {"firefox-publish-simulcast.sdp", {"audio", "video"}, {{"109"}, {"120", "126"}}, {"0", "1"}, 4},
      {"aiortc-publish-vp8-opus.sdp", {"video", "audio"}, {{"97"}, {"96"}}, {"0", "1"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Answer a = MustAnswer(ReadOffer(c.file), Options(2, Receive()));
    const SessionDescription ans = MustParse(a.sdp);
    ASSERT_EQ(ans.media.size(), c.media.size());
    for (size_t i = 0; i < ans.media.size(); ++i) {
      EXPECT_EQ(ans.media[i].media, c.media[i]);
      EXPECT_EQ(ans.media[i].formats, c.formats[i]);
      EXPECT_EQ(ans.media[i].direction, Direction::RecvOnly);
    }
    // at(0) throws if no BUNDLE group was answered, which fails the case instead of reading past
    // the end.
    EXPECT_EQ(ans.bundleGroups.at(0), c.bundle);
    EXPECT_EQ(a.negotiated.remoteCandidates.size(), c.remoteCandidates);
    EXPECT_FALSE(a.negotiated.remoteIceUfrag.empty());
  }
}

// The answered direction needs both sides: we receive only if the plan receives and the offer
// sends, and send only if the plan has a track and the offer receives. E.g. offer recvonly with a
// receive-only plan gives Inactive.
TEST(SdpAnswer, DirectionFollowsPlanAndOffer) {
  struct Case {
    const char* offered;
    std::optional<MediaPlan> plan;
    Direction expected;
  };
  const LocalTrack video = Track(MediaKind::Video, 7);
  const Case cases[] = {
      {"sendonly", MediaPlan{true, {}}, Direction::RecvOnly},
      {"sendrecv", MediaPlan{true, {}}, Direction::RecvOnly},
      {"recvonly", MediaPlan{true, {}}, Direction::Inactive},  // nothing will come
      {"inactive", MediaPlan{true, {}}, Direction::Inactive},
      {"recvonly", MediaPlan{false, video}, Direction::SendOnly},
      {"sendrecv", MediaPlan{false, video}, Direction::SendOnly},
      {"sendonly", MediaPlan{false, video}, Direction::Inactive},
      {"sendrecv", MediaPlan{true, video}, Direction::SendRecv},
      {"sendrecv", MediaPlan{false, {}}, Direction::Inactive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    // Every a=sendonly in the OBS offer is rewritten to the case's direction; pos advances past
    // the replacement, and 10 is the length of "a=sendonly".
    const std::string offer = ReadOffer("obs-publish.sdp");
    std::string changed = offer;
    const std::string to = std::string("a=") + c.offered;
    for (size_t pos = 0; (pos = changed.find("a=sendonly", pos)) != std::string::npos;
         pos += to.size()) {
      changed.replace(pos, 10, to);
    }
    AnswerOptions o = Options(2, Receive());
    o.plans[1] = c.plan;
    const Answer a = MustAnswer(changed, o);
    EXPECT_EQ(a.negotiated.media[1].direction, c.expected);
    EXPECT_EQ(MustParse(a.sdp).media[1].direction, c.expected);
    // The a=ssrc line for track 7 appears exactly when the answered direction sends.
    EXPECT_EQ(HasLine(a.sdp, "a=ssrc:7 cname:ostrel"), Sends(c.expected));
  }
}

// Offered passive makes us active, while active, actpass or no a=setup line make us passive;
// holdconn fails the answer.
TEST(SdpAnswer, SetupRole) {
  struct Case {
    const char* offered;  // nullptr: no a=setup line
    std::optional<SetupRole> local;
  };
  const Case cases[] = {
      {"actpass", SetupRole::Passive},
      {"active", SetupRole::Passive},
      {"passive", SetupRole::Active},
      {nullptr, SetupRole::Passive},
      {"holdconn", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string offer = ReadOffer("obs-publish.sdp");
    const std::string line = "a=setup:actpass\r\n";
    // A null case removes the a=setup line entirely.
    offer.replace(offer.find(line), line.size(),
                  c.offered ? std::string("a=setup:") + c.offered + "\r\n" : "");
    auto a = CreateAnswer(MustParse(offer), ServiceTable(), Options(2, Receive()));
    // An empty expected role means CreateAnswer must fail.
    ASSERT_EQ(a.has_value(), c.local.has_value()) << (c.offered ? c.offered : "none");
    if (!a) continue;
    EXPECT_EQ(a->negotiated.localSetup, *c.local);
    EXPECT_TRUE(HasLine(a->sdp, "a=setup:" + std::string(ToString(*c.local))));
  }
}

// An ice-lite offer is recorded in the negotiated session but never echoed.
TEST(SdpAnswer, IceLiteOfferIsReportedButNeverAnswered) {
  std::string offer = ReadOffer("obs-publish.sdp");
  offer.replace(offer.find("a=setup:actpass"), 15, "a=ice-lite\r\na=setup:actpass");
  const Answer a = MustAnswer(offer, Options(2, Receive()));
  EXPECT_TRUE(a.negotiated.remoteIceLite);  // the agent must take the controlling role
  EXPECT_EQ(a.sdp.find("ice-lite"), std::string::npos);
}

TEST(SdpAnswer, RejectedMLinesStayOutOfBundle) {
  const std::string offer = ReadOffer("obs-publish.sdp");
  struct Case {
    const char* name;
    std::string offer;
    std::vector<std::optional<MediaPlan>> plans;
  };
  // Copies the untouched offer and replaces the first occurrence of from.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = offer;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The cases cover no plan, no matching codec, an H.264 profile 4d001f the table lacks, port 0,
  // removing the video rtcp-mux with its SSRC and msid lines, a non-secure RTP/AVP profile, and
  // video left out of BUNDLE.
  const Case cases[] = {
      {"no plan", offer, {Receive(), std::nullopt}},
      {"unknown codec", replace("a=rtpmap:96 H264/90000", "a=rtpmap:96 AV1/90000"),
       {Receive(), Receive()}},
      {"main profile only", replace("profile-level-id=42e01f", "profile-level-id=4d001f"),
       {Receive(), Receive()}},
      {"offered with port 0", replace("m=video 4000", "m=video 0"), {Receive(), Receive()}},
      {"no rtcp-mux", replace("a=mid:1\r\na=sendonly\r\na=ssrc:4444 cname:obs-cname\r\n"
                              "a=ssrc:4444 msid:obs-stream obs-video\r\n"
                              "a=msid:obs-stream obs-video\r\na=rtcp-mux\r\n",
                              "a=mid:1\r\na=sendonly\r\n"),
       {Receive(), Receive()}},
      {"plain RTP", replace("m=video 4000 UDP/TLS/RTP/SAVPF", "m=video 4000 RTP/AVP"),
       {Receive(), Receive()}},
      {"not in BUNDLE", replace("a=group:BUNDLE 0 1", "a=group:BUNDLE 0"), {Receive(), Receive()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerOptions o = Options(2, std::nullopt);
    o.plans = c.plans;
    const Answer a = MustAnswer(c.offer, o);
    const SessionDescription ans = MustParse(a.sdp);
    ASSERT_EQ(ans.media.size(), 2u);
    EXPECT_FALSE(ans.media[0].rejected);
    EXPECT_TRUE(ans.media[1].rejected);
    EXPECT_EQ(ans.media[1].mid, "1");
    EXPECT_TRUE(ans.media[1].candidates.empty());
    EXPECT_TRUE(a.negotiated.media[1].rejected);
    EXPECT_TRUE(a.negotiated.media[1].codecs.empty());
    EXPECT_EQ(ans.bundleGroups.at(0), std::vector<std::string>{"0"});
  }
}

// A data channel m-line appended as mid 2 and bundled is answered with port 0 and dropped from the
// bundle mids.
TEST(SdpAnswer, DataChannelAndOtherMediaAreRejected) {
  std::string offer = ReadOffer("obs-publish.sdp");
  offer.replace(offer.find("a=group:BUNDLE 0 1"), 18, "a=group:BUNDLE 0 1 2");
  offer += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\na=sctp-port:5000\r\n";
  const Answer a = MustAnswer(offer, Options(3, Receive()));
  EXPECT_TRUE(HasLine(a.sdp, "m=application 0 UDP/DTLS/SCTP webrtc-datachannel"));
  EXPECT_EQ(a.negotiated.bundleMids, (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(a.negotiated.media[2].rejected);
}

// With no BUNDLE group only the first m-line keeps a transport, the second is rejected and no
// group line is written.
TEST(SdpAnswer, WithoutBundleOnlyOneTransportIsUsed) {
  std::string offer = ReadOffer("obs-publish.sdp");
  offer.replace(offer.find("a=group:BUNDLE 0 1\r\n"), 20, "");
  const Answer a = MustAnswer(offer, Options(2, Receive()));
  EXPECT_EQ(a.sdp.find("a=group:BUNDLE"), std::string::npos);
  EXPECT_FALSE(a.negotiated.media[0].rejected);
  EXPECT_TRUE(a.negotiated.media[1].rejected);
}

// Each case parses, but CreateAnswer must fail with a message containing the given text.
TEST(SdpAnswer, BadOffersAndOptions) {
  const std::string obs = ReadOffer("obs-publish.sdp");
  // Drops every line starting with prefix; it assumes each line, the last included, ends in CRLF.
  // E.g. "a=ice-" drops both ufrag and pwd.
  auto without = [&](const std::string& prefix) {
    std::string s;
    size_t start = 0;
    while (start < obs.size()) {
      const size_t end = obs.find("\r\n", start) + 2;
      const std::string line = obs.substr(start, end - start);
      if (!line.starts_with(prefix)) s += line;
      start = end;
    }
    return s;
  };
  struct Case {
    const char* name;
    std::string offer;
    AnswerOptions options;
    const char* message;
  };
  AnswerOptions good = Options(2, Receive());
  AnswerOptions badUfrag = good;
  badUfrag.iceUfrag = "";
  AnswerOptions badCandidate = good;
  badCandidate.candidates.push_back("candidate:1 1 udp");
  AnswerOptions noFingerprint = good;
  noFingerprint.fingerprint = {};
  AnswerOptions spacedTrack = good;
  // The stream ID contains a space.
  spacedTrack.plans[1] = MediaPlan{false, LocalTrack{MediaKind::Video, 5, "c", "my stream", "t"}};
  AnswerOptions wrongKind = good;
  wrongKind.plans[0] = MediaPlan{false, Track(MediaKind::Video, 5)};
  std::string unknownCodecs = obs;
  // Replacing both codec names leaves nothing the table can match.
  unknownCodecs.replace(unknownCodecs.find("opus/48000/2"), 12, "speex/8000");
  unknownCodecs.replace(unknownCodecs.find("H264/90000"), 10, "H265/90000");
  const Case cases[] = {
      {"no media", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n", good, "has no media"},
      {"no ice credentials", without("a=ice-"), good, "no ICE credentials"},
      {"no ice-pwd", without("a=ice-pwd"), good, "no ICE credentials"},
      {"no fingerprint", without("a=fingerprint"), good, "no DTLS fingerprint"},
      {"unknown codecs only", unknownCodecs, good, "no media in the offer could be negotiated"},
      {"everything rejected by the caller", obs, Options(2, std::nullopt), "could be negotiated"},
      {"bad local ufrag", obs, badUfrag, "local ice-ufrag"},
      {"bad local candidate", obs, badCandidate, "local invalid candidate"},
      {"no local fingerprint", obs, noFingerprint, "fingerprint"},
      {"track of the wrong kind", obs, wrongKind, "cannot be sent on the audio m-line 0"},
      {"track id with a space", obs, spacedTrack, "without spaces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Parse(c.offer);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    auto a = CreateAnswer(*parsed, ServiceTable(), c.options);
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().Message().find(c.message), std::string::npos) << a.error().Message();
  }
}

// The offer's rids and the simulcast line are answered only with acceptSimulcast set; otherwise no
// remote rids are negotiated.
TEST(SdpAnswer, SimulcastOnlyWhenAccepted) {
  const std::string offer = ReadOffer("firefox-publish-simulcast.sdp");
  AnswerOptions o = Options(2, Receive());
  Answer plain = MustAnswer(offer, o);
  EXPECT_EQ(plain.sdp.find("a=rid:"), std::string::npos);
  EXPECT_EQ(plain.sdp.find("a=simulcast"), std::string::npos);
  EXPECT_TRUE(plain.negotiated.media[1].remoteRids.empty());

  o.acceptSimulcast = true;
  Answer sim = MustAnswer(offer, o);
  EXPECT_TRUE(HasLine(sim.sdp, "a=rid:h recv"));
  EXPECT_TRUE(HasLine(sim.sdp, "a=rid:l recv"));
  // The offer's send rids h, m and l are answered as recv in the same order; the RID extension IDs
  // 8 and 9 come from the offer.
  EXPECT_TRUE(HasLine(sim.sdp, "a=simulcast:recv h;m;l"));
  EXPECT_EQ(sim.negotiated.media[1].remoteRids, (std::vector<std::string>{"h", "m", "l"}));
  EXPECT_EQ(sim.negotiated.media[1].extensionIDs.rtpStreamID, 8);
  EXPECT_EQ(sim.negotiated.media[1].extensionIDs.repairedRTPStreamID, 9);
  const SessionDescription ans = MustParse(sim.sdp);
  ASSERT_TRUE(ans.media[1].simulcast);
  EXPECT_EQ(ans.media[1].rids[0].direction, Direction::RecvOnly);
}

// With an RTX entry registered, each offered RTX payload is kept only if its apt points at an
// answered codec, and its apt uses the offer's numbering.
TEST(SdpAnswer, RetransmissionFollowsItsCodec) {
  CodecTable table = ServiceTable();
  ASSERT_TRUE(table.RegisterCodec({{"video/rtx", 90000, 0, "apt=98", {}}, 99}, MediaKind::Video));
  const Answer a = MustAnswer(ReadOffer("chromium-publish.sdp"), Options(2, Receive()), table);
  const SessionDescription ans = MustParse(a.sdp);
  // 97 repairs VP8 (96) and 109 repairs H.264 42e01f (108); 103 repairs an unmatched codec.
  EXPECT_EQ(ans.media[1].formats, (std::vector<std::string>{"96", "97", "108", "109"}));
  EXPECT_EQ(ans.media[1].FindCodec(97)->fmtp, "apt=96");
  EXPECT_EQ(ans.media[1].FindCodec(109)->fmtp, "apt=108");
}

// An extension registered for SendOnly on video is left out when we receive and answered under the
// offer's ID 2 when we send.
TEST(SdpAnswer, HeaderExtensionsRespectAllowedDirections) {
  CodecTable table = ServiceTable();
  ASSERT_TRUE(table.RegisterHeaderExtension(
      {"http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"}, MediaKind::Video,
      {Direction::SendOnly}));
  const Answer recv = MustAnswer(ReadOffer("chromium-publish.sdp"), Options(2, Receive()), table);
  EXPECT_EQ(recv.sdp.find("abs-send-time"), std::string::npos);

  const SessionDescription view = MustParse(ReadOffer("chromium-view.sdp"));
  AnswerOptions o = Options(2, std::nullopt);
  o.plans[0] = MediaPlan{false, Track(MediaKind::Video, 1)};
  auto send = CreateAnswer(view, table, o);
  ASSERT_TRUE(send);
  EXPECT_TRUE(HasLine(send->sdp, "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"));
}

// A session ID of 0 makes CreateAnswer pick a nonzero one and return it; passing it back keeps the
// o= line's ID across answers.
TEST(SdpAnswer, SessionIDIsPickedOnceAndCanBeKept) {
  AnswerOptions o = Options(2, Receive());
  o.sessionID = 0;
  const std::string offer = ReadOffer("obs-publish.sdp");
  const Answer first = MustAnswer(offer, o);
  ASSERT_NE(first.sessionID, 0u);
  EXPECT_TRUE(first.sdp.find("o=- " + std::to_string(first.sessionID) + " 2 ") != std::string::npos);
  o.sessionID = first.sessionID;
  o.candidates.push_back("candidate:3 1 udp 5 127.0.0.1 40002 typ relay raddr 127.0.0.1 rport 1");
  const Answer second = MustAnswer(offer, o);
  EXPECT_EQ(second.sessionID, first.sessionID);
  EXPECT_NE(second.sdp, first.sdp);  // only the candidates differ
}

TEST(SdpAnswer, DefaultAddressWithoutCandidates) {
  AnswerOptions o = Options(2, Receive());
  o.candidates.clear();
  o.endOfCandidates = false;
  const Answer a = MustAnswer(ReadOffer("obs-publish.sdp"), o);
  EXPECT_TRUE(HasLine(a.sdp, "m=audio 9 UDP/TLS/RTP/SAVPF 111"));
  EXPECT_TRUE(HasLine(a.sdp, "c=IN IP4 0.0.0.0"));
  EXPECT_EQ(a.sdp.find("a=candidate"), std::string::npos);
  EXPECT_EQ(a.sdp.find("a=end-of-candidates"), std::string::npos);

  // The default is our first UDP candidate of component 1, IPv6 included.
  o.candidates = {"candidate:1 1 tcp 9 10.0.0.1 9 typ host tcptype active",
                  "candidate:2 1 udp 5 2001:db8::7 41000 typ host"};
  const Answer v6 = MustAnswer(ReadOffer("obs-publish.sdp"), o);
  EXPECT_TRUE(HasLine(v6.sdp, "m=audio 41000 UDP/TLS/RTP/SAVPF 111"));
  EXPECT_TRUE(HasLine(v6.sdp, "c=IN IP6 2001:db8::7"));
}

}  // namespace
}  // namespace webrtc::sdp
