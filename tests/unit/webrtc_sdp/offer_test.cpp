/*
 * Tests the offer side of negotiation end to end. CreateOffer builds SDP text from a codec table
 * and OfferOptions, Parse reads the text back, CreateAnswer plays the remote answerer, and
 * NegotiateAnswer checks the answer against the original options and yields the agreed session.
 * Options() is the shared starting point: receive-only video, receive-only audio and one send-only
 * VP8 track. OwnAnswer answers an offer as this stack would, and Replace, Cut and RemoveLines edit
 * that answer so each case breaks one rule. The helpers report failure through EXPECT and still
 * return a value, so a broken step shows its error and the test continues with empty text.
 */
#include "webrtc/sdp/offer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "sdp_test_util.hpp"
#include "webrtc/sdp/parser.hpp"

namespace webrtc::sdp {
namespace {

using testing::ServiceTable;

// Its port 40000 becomes the port of every offered m-line, as the first test checks.
const char* kHostCandidate = "candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host";

LocalTrack Track(MediaKind kind, uint32_t ssrc) {
  // The fields in order are kind, SSRC, CNAME, stream id, and a track id taken from the kind.
  return {kind, ssrc, "ostrel", "stream", kind == MediaKind::Video ? "video" : "audio"};
}

// Receive video and audio, send one VP8 track.
OfferOptions Options() {
  // The fingerprint is 32 bytes long, the SHA-256 digest size. Each media entry holds the kind, an
  // optional track to send and the MIME type to send it with. sessionID 7 appears in the o= line.
  OfferOptions o;
  o.iceUfrag = "offU";
  o.icePwd = "offerpasswordofferpassw";
  o.fingerprint = {"sha-256", std::vector<uint8_t>(32, 0x5A)};
  o.candidates = {kHostCandidate};
  o.media = {{MediaKind::Video, std::nullopt, ""},
             {MediaKind::Audio, std::nullopt, ""},
             {MediaKind::Video, Track(MediaKind::Video, 4242), "video/VP8"}};
  o.sessionID = 7;
  return o;
}

SessionDescription MustParse(const std::string& text) {
  auto parsed = Parse(text);
  // On failure the error is reported and an empty description is returned, so the following size
  // checks fail instead of reading a missing value.
  EXPECT_TRUE(parsed) << parsed.error().Message();
  return parsed ? std::move(*parsed) : SessionDescription{};
}

std::string MustOffer(const OfferOptions& o) {
  auto offer = CreateOffer(ServiceTable(), o);
  EXPECT_TRUE(offer) << offer.error().Message();
  return offer ? offer->sdp : std::string();
}

// This stack's answerer: receives what the offer sends, sends a track on the offer's
// receive-only m-lines.
std::string OwnAnswer(const std::string& offer) {
  const SessionDescription parsed = MustParse(offer);
  AnswerOptions a;
  a.iceUfrag = "ansU";
  a.icePwd = "answerpasswordanswerpas";
  a.fingerprint = {"sha-256", std::vector<uint8_t>(32, 0xA5)};
  a.candidates = {"candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host"};
  for (const MediaDescription& m : parsed.media) {
    // The SSRC uses the plan count before the push, so it is 9000 plus the m-line index: the
    // receive-only video line gets 9000 and the audio line gets 9001. The boolean is true only on
    // lines that get no track.
    if (m.direction == Direction::RecvOnly) a.plans.push_back(MediaPlan{false, Track(*m.kind, 9000 + a.plans.size())});
    else a.plans.push_back(MediaPlan{true, std::nullopt});
  }
  auto answer = CreateAnswer(parsed, ServiceTable(), a);
  EXPECT_TRUE(answer) << answer.error().Message();
  return answer ? answer->sdp : std::string();
}

std::vector<std::string> Formats(const MediaDescription& m) { return m.formats; }

TEST(SdpOffer, DescribesEveryMLineForOneBundledTransport) {
  const std::string text = MustOffer(Options());
  const SessionDescription offer = MustParse(text);
  ASSERT_EQ(offer.bundleGroups.size(), 1u);
  EXPECT_EQ(offer.bundleGroups[0], (std::vector<std::string>{"0", "1", "2"}));
  ASSERT_EQ(offer.media.size(), 3u);
  EXPECT_TRUE(text.starts_with("v=0\r\no=- 7 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"));

  // Keyed by URI. emplace leaves an existing entry alone, so comparing it->second with e.id checks
  // that a URI keeps one id on every m-line.
  std::map<std::string, int> ids;  // one id per URI across the session
  for (size_t i = 0; i < offer.media.size(); ++i) {
    SCOPED_TRACE(i);
    const MediaDescription& m = offer.media[i];
    EXPECT_EQ(m.mid, std::to_string(i));
    EXPECT_EQ(m.protocol, "UDP/TLS/RTP/SAVPF");
    EXPECT_EQ(m.setup, SetupRole::ActPass);
    EXPECT_TRUE(m.rtcpMux);
    EXPECT_EQ(m.iceUfrag, "offU");
    EXPECT_EQ(m.icePwd, "offerpasswordofferpassw");
    ASSERT_EQ(m.fingerprints.size(), 1u);
    EXPECT_EQ(m.fingerprints[0].value, std::vector<uint8_t>(32, 0x5A));
    ASSERT_EQ(m.candidates.size(), 1u);
    EXPECT_EQ(m.port, 40000);
    EXPECT_TRUE(m.endOfCandidates);
    bool twcc = false;
    for (const ExtMap& e : m.extmaps) {
      // Ids stay within 1 to 14, the range of the one-byte header form.
      EXPECT_GE(e.id, 1);
      EXPECT_LE(e.id, 14);
      auto [it, fresh] = ids.emplace(e.uri, e.id);
      EXPECT_EQ(it->second, e.id) << e.uri;
      twcc = twcc || e.uri == kTransportCCExtensionURI;
    }
    EXPECT_TRUE(twcc);
    for (const MediaFormat& f : m.codecs) {
      const bool hasTWCC = std::any_of(f.feedback.begin(), f.feedback.end(),
                                       [](const RTCPFeedback& fb) { return fb.type == "transport-cc"; });
      EXPECT_TRUE(hasTWCC) << f.encodingName;
    }
  }
  const std::string mid(kMidExtensionURI);
  EXPECT_TRUE(ids.count(mid));
  std::map<int, int> idUses;
  // Counting each id's URIs shows that no id serves two URIs.
  for (const auto& [uri, id] : ids) EXPECT_EQ(++idUses[id], 1) << "id " << id << " reused";

  EXPECT_EQ(offer.media[0].direction, Direction::RecvOnly);
  // The receive-only video line offers both table codecs, with H264 at 96 and its fmtp first;
  // receive-only lines carry no SSRC.
  EXPECT_EQ(Formats(offer.media[0]), (std::vector<std::string>{"96", "98"}));
  EXPECT_EQ(offer.media[0].codecs[0].fmtp, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  EXPECT_TRUE(offer.media[0].ssrcs.empty());
  EXPECT_EQ(offer.media[1].media, "audio");
  EXPECT_EQ(Formats(offer.media[1]), std::vector<std::string>{"111"});
  EXPECT_EQ(offer.media[1].codecs[0].channels, 2);

  // The track: its codec only, with its ids.
  const MediaDescription& send = offer.media[2];
  EXPECT_EQ(send.direction, Direction::SendOnly);
  EXPECT_EQ(Formats(send), std::vector<std::string>{"98"});
  ASSERT_EQ(send.msids.size(), 1u);
  EXPECT_EQ(send.msids[0].streamID, "stream");
  EXPECT_EQ(send.msids[0].trackID, "video");
  ASSERT_EQ(send.ssrcs.size(), 2u);
  EXPECT_EQ(send.ssrcs[0].ssrc, 4242u);
  EXPECT_EQ(send.ssrcs[0].attribute, "cname");
  EXPECT_EQ(send.ssrcs[0].value, "ostrel");
  // The second SSRC line carries the msid value, the stream id followed by the track id.
  EXPECT_EQ(send.ssrcs[1].value, "stream video");

  OfferOptions gathering = Options();
  gathering.candidates.clear();
  // With no candidates and endOfCandidates off, the m-line port falls back to 9 and no
  // end-of-candidates marker is written.
  gathering.endOfCandidates = false;
  const SessionDescription early = MustParse(MustOffer(gathering));
  EXPECT_EQ(early.media[0].port, 9);
  EXPECT_FALSE(early.media[0].endOfCandidates);
}

TEST(SdpOffer, RefusesWhatCannotBeOffered) {
  struct Case {
    const char* name;
    void (*change)(OfferOptions&);
    const char* error;
  };
  // Each case edits a fresh Options through a captureless lambda, which converts to the plain
  // function pointer held in Case.
  const Case cases[] = {
      {"no m-line", [](OfferOptions& o) { o.media.clear(); }, "nothing to offer"},
      {"track codec not in the table", [](OfferOptions& o) { o.media[2].sendMimeType = "video/AV1"; },
       "video/AV1 is not in the codec table"},
      {"track of the other kind", [](OfferOptions& o) { o.media[2].send->kind = MediaKind::Audio; }, "wrong kind"},
      {"track id with a space", [](OfferOptions& o) { o.media[2].send->trackID = "a b"; }, "track id"},
      {"no ice-pwd", [](OfferOptions& o) { o.icePwd.clear(); }, "ice-pwd"},
      {"no fingerprint", [](OfferOptions& o) { o.fingerprint.value.clear(); }, "fingerprint"},
      {"bad candidate", [](OfferOptions& o) { o.candidates = {"candidate:x"}; }, "candidate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferOptions o = Options();
    c.change(o);
    auto offer = CreateOffer(ServiceTable(), o);
    ASSERT_FALSE(offer);
    EXPECT_NE(offer.error().Message().find(c.error), std::string::npos) << offer.error().Message();
  }
  CodecTable crowded = ServiceTable();
  // Twelve more audio extensions push the session-wide id count past 14, so the offer must fail.
  for (int i = 0; i < 12; ++i) {
    (void)crowded.RegisterHeaderExtension({"urn:example:ext" + std::to_string(i)}, MediaKind::Audio);
  }
  EXPECT_FALSE(CreateOffer(crowded, Options())) << "more than 14 one-byte ids";
}

// Our answerer takes our offer; the offerer's negotiation of that answer mirrors the
// answerer's own.
TEST(SdpOffer, OwnAnswerNegotiatesTheSameSession) {
  const OfferOptions o = Options();
  const std::string answerText = OwnAnswer(MustOffer(o));
  // Built with the plans OwnAnswer derives for this offer (9000 and 9001 on the receive lines) but
  // with no candidates. Its result is then compared, m-line by m-line, with what the offerer
  // negotiates.
  auto answererView = CreateAnswer(MustParse(MustOffer(o)), ServiceTable(), [&] {
    AnswerOptions a;
    a.iceUfrag = "ansU";
    a.icePwd = "answerpasswordanswerpas";
    a.fingerprint = {"sha-256", std::vector<uint8_t>(32, 0xA5)};
    a.plans = {MediaPlan{false, Track(MediaKind::Video, 9000)}, MediaPlan{false, Track(MediaKind::Audio, 9001)},
               MediaPlan{true, std::nullopt}};
    return a;
  }());
  ASSERT_TRUE(answererView);
  auto session = NegotiateAnswer(o, MustParse(answerText), ServiceTable());
  ASSERT_TRUE(session) << session.error().Message();

  // The remote values come from the answer text: the ufrag, the passive setup, the 0xA5
  // fingerprint and the single candidate on port 50000.
  EXPECT_EQ(session->remoteIceUfrag, "ansU");
  EXPECT_EQ(session->remoteSetup, SetupRole::Passive);
  EXPECT_EQ(session->localSetup, SetupRole::Active) << "a passive answerer makes us the DTLS client";
  ASSERT_EQ(session->remoteFingerprints.size(), 1u);
  EXPECT_EQ(session->remoteFingerprints[0].value, std::vector<uint8_t>(32, 0xA5));
  ASSERT_EQ(session->remoteCandidates.size(), 1u);
  EXPECT_EQ(session->remoteCandidates[0].port, 50000);
  EXPECT_EQ(session->bundleMids, (std::vector<std::string>{"0", "1", "2"}));

  const std::vector<Direction> expected = {Direction::RecvOnly, Direction::RecvOnly, Direction::SendOnly};
  ASSERT_EQ(session->media.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const NegotiatedMedia& ours = session->media[i];
    const NegotiatedMedia& theirs = answererView->negotiated.media[i];
    EXPECT_FALSE(ours.rejected);
    EXPECT_EQ(ours.mid, theirs.mid);
    EXPECT_EQ(ours.direction, expected[i]);
    // The offerer's direction is the answerer's direction reversed, and codecs and header
    // extensions must agree exactly on both sides.
    EXPECT_EQ(ours.direction, Reverse(theirs.direction));
    EXPECT_EQ(ours.codecs, theirs.codecs);
    EXPECT_EQ(ours.headerExtensions, theirs.headerExtensions);
    EXPECT_NE(ours.extensionIDs.transportCC, 0);
  }
  EXPECT_NE(session->media[0].extensionIDs.mid, 0);
  // What we receive on comes with the answerer's announced stream; what we send, with ours.
  ASSERT_EQ(session->media[0].remoteStreams.size(), 1u);
  EXPECT_EQ(session->media[0].remoteStreams[0].ssrc, 9000u);
  EXPECT_EQ(session->media[1].remoteStreams[0].ssrc, 9001u);
  ASSERT_TRUE(session->media[2].localTrack);
  EXPECT_EQ(session->media[2].localTrack->ssrc, 4242u);
  EXPECT_FALSE(session->media[0].localTrack);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, so repeating the same Replace edits successive
  // occurrences. Text that is absent is reported, and the string is returned unchanged.
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The text from the first line starting with `from` up to (not including) the next line
// starting with `to` (or the end).
std::string Cut(std::string s, const std::string& from, const std::string& to) {
  // Searching for "\r\n" plus the prefix matches only line starts, and the search for `to` begins
  // past that CRLF so the cut line cannot match itself. Trace: erasing b - a characters from a + 2
  // removes everything up to and including the CRLF at b, so the `to` line follows the CRLF kept
  // at a. An empty `to` cuts to the end.
  const size_t a = s.find("\r\n" + from);
  EXPECT_NE(a, std::string::npos) << from;
  if (a == std::string::npos) return s;
  const size_t b = to.empty() ? std::string::npos : s.find("\r\n" + to, a + 2);
  s.erase(a + 2, b == std::string::npos ? std::string::npos : b - a);
  return s;
}

std::string RemoveLines(std::string s, const std::string& prefix) {
  // Each pass erases one matching line, from its start through its own CRLF ending. The loop
  // repeats until no such line is left.
  for (size_t at; (at = s.find("\r\n" + prefix)) != std::string::npos;) s.erase(at + 2, s.find("\r\n", at + 2) - at);
  return s;
}

TEST(SdpOffer, AnswersThatDoNotFitTheOffer) {
  const OfferOptions o = Options();
  const std::string good = OwnAnswer(MustOffer(o));
  struct Case {
    const char* name;
    std::string answer;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"as answered", good, nullptr},
      {"one m-line fewer", Cut(good, "m=video 50000 UDP/TLS/RTP/SAVPF 98", ""), "has 2 m-lines, the offer 3"},
      {"m-lines swapped", Replace(Replace(good, "m=audio", "m=xudio"), "m=video 50000 UDP/TLS/RTP/SAVPF 96 98",
                                  "m=audio 50000 UDP/TLS/RTP/SAVPF 96 98"),
       "is audio"},
      {"other mid", Replace(good, "a=mid:1", "a=mid:x"), "mid x"},
      {"no BUNDLE", RemoveLines(good, "a=group:BUNDLE"), "no BUNDLE group"},
      {"m-line left out of BUNDLE", Replace(good, "a=group:BUNDLE 0 1 2", "a=group:BUNDLE 0 1"), "not in the BUNDLE"},
      {"unknown mid bundled", Replace(good, "a=group:BUNDLE 0 1 2", "a=group:BUNDLE 0 1 2 7"), "not offered"},
      {"no rtcp-mux", RemoveLines(good, "a=rtcp-mux"), "rtcp-mux"},
      {"no common codec", Replace(good, "a=rtpmap:111 opus/48000/2", "a=rtpmap:111 G722/8000"),
       "none of the offered codecs"},
      {"setup actpass", Replace(good, "a=setup:passive", "a=setup:actpass"), "must be active or passive"},
      {"no fingerprint", RemoveLines(good, "a=fingerprint"), "fingerprint"},
      {"no ice-pwd", RemoveLines(good, "a=ice-pwd"), "ICE credentials"},
      {"every m-line rejected",
       Replace(Replace(Replace(good, "m=video 50000 UDP/TLS/RTP/SAVPF 96 98", "m=video 0 UDP/TLS/RTP/SAVPF 96 98"),
                       "m=audio 50000", "m=audio 0"),
               "m=video 50000", "m=video 0"),
       "rejects every m-line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Parse(c.answer);
    // Each edited answer must still parse, so every expected error comes from NegotiateAnswer and
    // not from Parse.
    ASSERT_TRUE(parsed) << parsed.error().Message();
    auto session = NegotiateAnswer(o, *parsed, ServiceTable());
    if (c.error == nullptr) {
      EXPECT_TRUE(session) << session.error().Message();
      continue;
    }
    ASSERT_FALSE(session);
    EXPECT_NE(session.error().Message().find(c.error), std::string::npos) << session.error().Message();
  }
}

TEST(SdpOffer, AnswerChoicesAreTaken) {
  const OfferOptions o = Options();
  const std::string good = OwnAnswer(MustOffer(o));

  // A rejected m-line stays rejected; the rest is negotiated (it may even leave BUNDLE).
  std::string rejected = Replace(good, "m=audio 50000", "m=audio 0");
  rejected = Replace(rejected, "a=group:BUNDLE 0 1 2", "a=group:BUNDLE 0 2");
  auto s1 = NegotiateAnswer(o, MustParse(rejected), ServiceTable());
  ASSERT_TRUE(s1) << s1.error().Message();
  EXPECT_TRUE(s1->media[1].rejected);
  EXPECT_FALSE(s1->media[0].rejected);

  // An active answerer makes us the DTLS server; without a=setup the answerer is active.
  for (const std::string& answer :
       {Replace(Replace(Replace(good, "a=setup:passive", "a=setup:active"), "a=setup:passive", "a=setup:active"),
                "a=setup:passive", "a=setup:active"),
        RemoveLines(good, "a=setup:")}) {
    auto s = NegotiateAnswer(o, MustParse(answer), ServiceTable());
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->localSetup, SetupRole::Passive);
  }

  // Payload types and extension ids as the answer gives them; an inactive answer m-line and
  // a receive-only one for our receive-only offer leave that m-line inactive.
  std::string renumbered = Replace(good, "UDP/TLS/RTP/SAVPF 96 98", "UDP/TLS/RTP/SAVPF 100 98");
  renumbered = Replace(renumbered, "a=rtpmap:96 H264", "a=rtpmap:100 H264");
  renumbered = Replace(renumbered, "a=fmtp:96 ", "a=fmtp:100 ");
  renumbered = Replace(renumbered, "a=sendonly", "a=recvonly");
  auto s2 = NegotiateAnswer(o, MustParse(renumbered), ServiceTable());
  ASSERT_TRUE(s2) << s2.error().Message();
  ASSERT_EQ(s2->media[0].codecs.size(), 2u);
  // The answer's payload type 100 is taken, not the offered 96.
  EXPECT_EQ(s2->media[0].codecs[0].payloadType, 100);
  EXPECT_EQ(s2->media[0].codecs[0].capability.mimeType, "video/H264");
  EXPECT_EQ(s2->media[0].direction, Direction::Inactive);
  EXPECT_EQ(s2->media[1].direction, Direction::RecvOnly);
}

}  // namespace
}  // namespace webrtc::sdp
