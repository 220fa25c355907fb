/*
 * Tests Parse, which turns SDP text into a SessionDescription holding the session-level fields and
 * one MediaDescription per m-line. Recorded offers loaded through ReadOffer are checked field by
 * field. Hand-built text from Header and VideoSection covers inheritance of session-level values,
 * default directions, static payload types, and rejected and data-channel m-lines. It also covers
 * an error message for each malformed input and the limits in ParseLimits. Error checks match a
 * fragment of the message rather than the whole.
 */
#include <gtest/gtest.h>

#include "sdp_test_util.hpp"
#include "webrtc/sdp/parser.hpp"

namespace webrtc::sdp {
namespace {

using testing::ReadOffer;

SessionDescription MustParse(const std::string& text) {
  auto parsed = Parse(text);
  EXPECT_TRUE(parsed) << parsed.error().Message();
  return parsed ? std::move(*parsed) : SessionDescription{};
}

std::string Header() {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
}

// A minimal valid m-line section for hand-made cases.
std::string VideoSection(const std::string& extra = "") {
  // The extra text lands inside this m-section, after its rtpmap. The mid is fixed at 0, so two
  // sections in one text collide.
  return "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
         "a=rtpmap:96 VP8/90000\r\n" + extra;
}

TEST(SdpParser, RealAndHandWrittenOffers) {
  // The direction is expected on every m-line. The ufrag, codec count, candidate count and
  // end-of-candidates flag refer to the first m-line only. sessionFingerprint says whether a
  // fingerprint stands at session level.
  struct Case {
    const char* file;
    std::vector<std::string> media;  // m-line media in order
    std::vector<std::string> mids;
    Direction direction;  // of every m-line
    const char* ufrag;    // of the first m-line
    size_t firstCodecs;
    size_t firstCandidates;
    bool endOfCandidates;
    bool sessionFingerprint;
  };
  // Each recorded file must yield one BUNDLE group listing its mids in m-line order; the last file
  // uses non-numeric mids, so mids are compared as strings.
  const Case cases[] = {
      {"chromium-publish.sdp", {"audio", "video"}, {"0", "1"}, Direction::SendOnly, "FShf", 8, 6,
       false, false},
      {"chromium-view.sdp", {"video", "audio"}, {"0", "1"}, Direction::RecvOnly, "tp9E", 34, 6,
       false, false},
      {"aiortc-publish-vp8-opus.sdp", {"video", "audio"}, {"0", "1"}, Direction::SendOnly, "TFf5",
       2, 3, true, false},
      {"aiortc-view.sdp", {"video", "audio"}, {"0", "1"}, Direction::RecvOnly, "efmK", 6, 3, true,
       false},
      {"firefox-publish-simulcast.sdp", {"audio", "video"}, {"0", "1"}, Direction::SendOnly,
       "9f0e1d2c", 5, 4, true, true},
      {"safari-publish.sdp", {"video", "audio"}, {"0", "1"}, Direction::SendOnly, "sAfR", 9, 3,
       false, false},
      {"obs-publish.sdp", {"audio", "video"}, {"0", "1"}, Direction::SendOnly, "ObsU", 1, 2, true,
       true},
      {"gstreamer-publish.sdp", {"video", "audio"}, {"video0", "audio1"}, Direction::SendOnly,
       "GStUfRaGxYz01234AbCdEfGh56789Jk", 1, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = ReadOffer(c.file);
    // Empty text means the file was not read; checking before parsing keeps a missing file from
    // showing up as a parse error.
    ASSERT_FALSE(text.empty());
    const SessionDescription sd = MustParse(text);
    ASSERT_EQ(sd.media.size(), c.media.size());
    ASSERT_EQ(sd.bundleGroups.size(), 1u);
    EXPECT_EQ(sd.bundleGroups[0], c.mids);
    EXPECT_EQ(sd.fingerprints.empty(), !c.sessionFingerprint);
    for (size_t i = 0; i < sd.media.size(); ++i) {
      const MediaDescription& m = sd.media[i];
      EXPECT_EQ(m.media, c.media[i]);
      EXPECT_EQ(m.mid, c.mids[i]);
      EXPECT_EQ(m.direction, c.direction);
      EXPECT_TRUE(m.rtcpMux);
      EXPECT_FALSE(m.rejected);
      EXPECT_FALSE(m.iceUfrag.empty());
      EXPECT_FALSE(m.icePwd.empty());
      ASSERT_EQ(m.fingerprints.size(), 1u);
      EXPECT_EQ(m.fingerprints[0].algorithm, "sha-256");
      EXPECT_EQ(m.fingerprints[0].value.size(), 32u);
      EXPECT_EQ(m.setup, SetupRole::ActPass);
      // Every format on the m-line gets a codec entry.
      EXPECT_EQ(m.codecs.size(), m.formats.size());
    }
    EXPECT_EQ(sd.media[0].iceUfrag, c.ufrag);
    EXPECT_EQ(sd.media[0].codecs.size(), c.firstCodecs);
    EXPECT_EQ(sd.media[0].candidates.size(), c.firstCandidates);
    EXPECT_EQ(sd.media[0].endOfCandidates, c.endOfCandidates);
  }
}

TEST(SdpParser, ChromiumPublishDetails) {
  const SessionDescription sd = MustParse(ReadOffer("chromium-publish.sdp"));
  EXPECT_TRUE(sd.extmapAllowMixed);
  EXPECT_FALSE(sd.iceLite);
  const MediaDescription& audio = sd.media[0];
  EXPECT_EQ(audio.kind, MediaKind::Audio);
  EXPECT_EQ(audio.icePwd, "xEwhUO/U4fYlSakqL+h9KIe8");
  // Only the first and last of the 32 parsed fingerprint bytes are checked.
  EXPECT_EQ(audio.fingerprints[0].value.front(), 0xB8);
  EXPECT_EQ(audio.fingerprints[0].value.back(), 0x46);
  EXPECT_TRUE(audio.rtcpRsize);
  const MediaFormat& opus = audio.codecs[0];
  EXPECT_EQ(opus.payloadType, 111);
  EXPECT_EQ(opus.encodingName, "opus");
  EXPECT_EQ(opus.clockRate, 48000u);
  EXPECT_EQ(opus.channels, 2);
  EXPECT_EQ(opus.fmtp, "minptime=10;useinbandfec=1");
  EXPECT_EQ(opus.feedback, (std::vector<RTCPFeedback>{{"transport-cc", ""}}));
  // Payload type 0 resolves to PCMU.
  ASSERT_NE(audio.FindCodec(0), nullptr);
  EXPECT_EQ(audio.FindCodec(0)->encodingName, "PCMU");
  EXPECT_EQ(audio.ssrcs.front().ssrc, 906723705u);
  EXPECT_EQ(audio.ssrcs.front().attribute, "cname");
  EXPECT_EQ(audio.ssrcs.front().value, "9j6417/4R2kuRKHB");
  ASSERT_EQ(audio.msids.size(), 1u);
  EXPECT_EQ(audio.msids[0].trackID, "a9bf02fd-e1eb-4ea4-8273-a9261467b4cd");
  EXPECT_EQ(audio.iceOptions, std::vector<std::string>{"trickle"});

  const MediaDescription& video = sd.media[1];
  ASSERT_EQ(video.extmaps.size(), 11u);
  // Extmaps keep line order, so the first one parsed has id 14 and the eleventh is
  // repaired-rtp-stream-id.
  EXPECT_EQ(video.extmaps[0].id, 14);
  EXPECT_EQ(video.extmaps[10].uri, "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id");
  const MediaFormat* h264 = video.FindCodec(108);
  ASSERT_NE(h264, nullptr);
  EXPECT_EQ(h264->fmtp, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  EXPECT_EQ(h264->feedback, (std::vector<RTCPFeedback>{{"goog-remb", ""},
                                                       {"transport-cc", ""},
                                                       {"ccm", "fir"},
                                                       {"nack", ""},
                                                       {"nack", "pli"}}));
  EXPECT_EQ(video.FindCodec(109)->fmtp, "apt=108");
  // The FID group lists its SSRCs in line order.
  ASSERT_EQ(video.ssrcGroups.size(), 1u);
  EXPECT_EQ(video.ssrcGroups[0].semantics, "FID");
  EXPECT_EQ(video.ssrcGroups[0].ssrcs, (std::vector<uint32_t>{3764291955u, 3557443406u}));
  // The fourth candidate is a TCP active candidate on port 9.
  const Candidate& tcp = video.candidates[3];
  EXPECT_EQ(tcp.transport, "tcp");
  EXPECT_EQ(tcp.tcpType, "active");
  EXPECT_EQ(tcp.port, 9);
}

TEST(SdpParser, HandWrittenShapes) {
  const SessionDescription ff = MustParse(ReadOffer("firefox-publish-simulcast.sdp"));
  // Session-level fingerprint reaches every m-line; ICE credentials are the m-lines' own.
  EXPECT_EQ(ff.media[1].fingerprints, ff.fingerprints);
  EXPECT_TRUE(ff.media[0].candidates[0].IsMDNS());
  EXPECT_EQ(ff.media[0].candidates[3].relatedAddress, "192.0.2.20");
  // An extmap's direction is optional and stays empty when the line has no direction part.
  EXPECT_EQ(ff.media[0].extmaps[1].direction, Direction::RecvOnly);
  EXPECT_FALSE(ff.media[0].extmaps[0].direction.has_value());
  // fmtp is stored as raw text even when it is not name=value.
  EXPECT_EQ(ff.media[0].FindCodec(101)->fmtp, "0-15");
  const MediaDescription& ffVideo = ff.media[1];
  ASSERT_EQ(ffVideo.rids.size(), 3u);
  EXPECT_EQ(ffVideo.rids[2].id, "l");
  EXPECT_EQ(ffVideo.rids[2].direction, Direction::SendOnly);
  ASSERT_TRUE(ffVideo.simulcast);
  ASSERT_EQ(ffVideo.simulcast->send.size(), 3u);
  // simulcast send holds one list of alternatives per stream, so send[1][0] is the first rid of
  // the second stream. With no recv part, recv stays empty.
  EXPECT_EQ(ffVideo.simulcast->send[1][0].rid, "m");
  EXPECT_TRUE(ffVideo.simulcast->recv.empty());

  const SessionDescription obs = MustParse(ReadOffer("obs-publish.sdp"));
  for (const MediaDescription& m : obs.media) {
    // Every m-line of this file ends up with the same ICE credentials and ice options, the options
    // in line order.
    EXPECT_EQ(m.iceUfrag, "ObsU");
    EXPECT_EQ(m.icePwd, "ObsPasswordObsPasswordAB");
    EXPECT_EQ(m.iceOptions, (std::vector<std::string>{"ice2", "trickle"}));
  }
  EXPECT_TRUE(obs.media[1].candidates.empty());
  EXPECT_EQ(obs.media[0].candidates[1].type, "srflx");
  // An rport of 0 is kept as a present value.
  EXPECT_EQ(obs.media[0].candidates[1].relatedPort, 0);

  const SessionDescription gst = MustParse(ReadOffer("gstreamer-publish.sdp"));
  // fmtp keeps its parameter order, and encoding names keep their case as written.
  EXPECT_EQ(gst.media[0].codecs[0].fmtp,
            "packetization-mode=1;profile-level-id=42c01f;level-asymmetry-allowed=1");
  EXPECT_EQ(gst.media[1].codecs[0].encodingName, "OPUS");

  const SessionDescription safari = MustParse(ReadOffer("safari-publish.sdp"));
  EXPECT_EQ(safari.media[0].candidates[1].address, "2001:db8::5");
  EXPECT_EQ(safari.media[0].candidates[2].relatedPort, 61234);
}

TEST(SdpParser, LineEndingsDoNotMatter) {
  // Every '\r' is stripped and two blank lines are appended. The two parses must agree field for
  // field, including the candidate raw text, so raw keeps no '\r'.
  std::string crlf = ReadOffer("chromium-publish.sdp");
  std::string lf;
  for (char c : crlf) {
    if (c != '\r') lf += c;
  }
  const SessionDescription a = MustParse(crlf);
  const SessionDescription b = MustParse(lf + "\n\n");  // trailing blank lines tolerated
  ASSERT_EQ(a.media.size(), b.media.size());
  for (size_t i = 0; i < a.media.size(); ++i) {
    EXPECT_EQ(a.media[i].icePwd, b.media[i].icePwd);
    ASSERT_EQ(a.media[i].codecs.size(), b.media[i].codecs.size());
    EXPECT_EQ(a.media[i].codecs.back().fmtp, b.media[i].codecs.back().fmtp);
    ASSERT_EQ(a.media[i].candidates.size(), b.media[i].candidates.size());
    EXPECT_EQ(a.media[i].candidates.back().raw, b.media[i].candidates.back().raw);
    EXPECT_EQ(a.media[i].ssrcs.back().value, b.media[i].ssrcs.back().value);
  }
}

TEST(SdpParser, WildcardFeedbackAndStaticPayloadTypes) {
  // Trace for 96: the specific "NACK" comes first, the wildcard nack is dropped as its
  // case-insensitive duplicate, and ccm fir follows. For 97, the specific entry keeps everything
  // after its type as the parameter, then both wildcard entries follow. The lines for 98 and 99
  // name payload types absent from the m-line and add no codec. Audio 0, 8 and 9 have no rtpmap
  // and take their names and clock rates from the static payload table, with G722 at 8000.
  const SessionDescription sd = MustParse(
      Header() +
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
      "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-fb:96 NACK\r\n"
      "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 H264/90000\r\n"
      "a=rtcp-fb:97 ccm tmmbr smaxpr=120\r\n"
      "a=rtcp-fb:98 nack\r\na=rtpmap:99 VP9/90000\r\n"  // pts not on the m-line: ignored
      "m=audio 9 UDP/TLS/RTP/SAVPF 0 8 9\r\n");
  const auto& video = sd.media[0].codecs;
  EXPECT_EQ(video[0].feedback,
            (std::vector<RTCPFeedback>{{"NACK", ""}, {"ccm", "fir"}}));
  EXPECT_EQ(video[1].feedback, (std::vector<RTCPFeedback>{
                                   {"ccm", "tmmbr smaxpr=120"}, {"nack", ""}, {"ccm", "fir"}}));
  EXPECT_EQ(sd.media[0].codecs.size(), 2u);
  const auto& audio = sd.media[1].codecs;
  EXPECT_EQ(audio[0].encodingName, "PCMU");
  EXPECT_EQ(audio[1].encodingName, "PCMA");
  EXPECT_EQ(audio[2].encodingName, "G722");
  EXPECT_EQ(audio[2].clockRate, 8000u);
}

TEST(SdpParser, MediaValuesOverrideSessionValues) {
  std::string hexA, hexB;
  // 32 colon-separated bytes, the SHA-256 length; shorter values fail with "wrong length".
  for (int i = 0; i < 32; ++i) {
    hexA += (i ? ":" : "") + std::string("AA");
    hexB += (i ? ":" : "") + std::string("BB");
  }
  const SessionDescription sd = MustParse(
      Header() + "a=ice-ufrag:sess\r\na=ice-pwd:sessionpassword\r\na=setup:active\r\n"
      "a=fingerprint:sha-256 " + hexA + "\r\na=ice-lite\r\n" +
      VideoSection() +
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=ice-ufrag:own\r\na=ice-pwd:ownpassword\r\n"
      "a=setup:passive\r\na=fingerprint:SHA-256 " + hexB + "\r\n");
  EXPECT_TRUE(sd.iceLite);
  // The first m-line has no ICE, setup or fingerprint lines of its own and takes the session's.
  // The second uses its own values, and its algorithm name is lowered to "sha-256".
  EXPECT_EQ(sd.media[0].iceUfrag, "sess");
  EXPECT_EQ(sd.media[0].setup, SetupRole::Active);
  EXPECT_EQ(sd.media[0].fingerprints[0].value[0], 0xAA);
  EXPECT_EQ(sd.media[1].iceUfrag, "own");
  EXPECT_EQ(sd.media[1].icePwd, "ownpassword");
  EXPECT_EQ(sd.media[1].setup, SetupRole::Passive);
  ASSERT_EQ(sd.media[1].fingerprints.size(), 1u);
  EXPECT_EQ(sd.media[1].fingerprints[0].algorithm, "sha-256");
  EXPECT_EQ(sd.media[1].fingerprints[0].value[0], 0xBB);
}

TEST(SdpParser, SessionDirectionIsTheDefault) {
  const SessionDescription sd = MustParse(
      Header() + "a=sendonly\r\n" + VideoSection() +
      "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=mid:1\r\na=inactive\r\n");
  // Session-level a=sendonly applies to m-lines without a direction of their own, and the audio
  // line's own a=inactive wins.
  EXPECT_EQ(sd.media[0].direction, Direction::SendOnly);
  EXPECT_EQ(sd.media[1].direction, Direction::Inactive);
}

TEST(SdpParser, RejectedAndDataChannelMLines) {
  const SessionDescription sd = MustParse(
      Header() + "a=group:BUNDLE 0 2\r\n" + VideoSection() +
      "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\na=sctp-port:5000\r\n"
      "m=text 9 RTP/AVP 98\r\n");
  ASSERT_EQ(sd.media.size(), 4u);
  EXPECT_FALSE(sd.media[0].rejected);
  EXPECT_TRUE(sd.media[1].rejected);
  EXPECT_TRUE(sd.media[2].dataChannel);
  EXPECT_FALSE(sd.media[2].kind.has_value());
  EXPECT_EQ(sd.media[2].formats, std::vector<std::string>{"webrtc-datachannel"});
  EXPECT_FALSE(sd.media[3].kind.has_value());
}

TEST(SdpParser, BadInputsAreErrors) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // a fragment of the error
  };
  const std::string h = Header();
  // "not an SDP description" covers any text whose first line is not v=0. Extmap ids 0 and 256
  // both fall outside the accepted range. "mid twice" joins two VideoSections that share mid 0.
  // The last two cases hit the default limits of 65536 bytes in total and 4096 bytes per line.
  const Case cases[] = {
      {"empty", "", "empty"},
      {"not sdp", "hello world\r\n", "not an SDP description"},
      {"json", "{\"sdp\":\"v=0\"}", "not an SDP description"},
      {"wrong version", "v=1\r\n", "not an SDP description"},
      {"no equals", h + "this is not sdp\r\n", "line 5: not a <type>=<value> line"},
      {"upper-case type", h + "A=mid:0\r\n", "not a <type>=<value> line"},
      {"control character", h + "a=mid:0\x01\r\n", "control character"},
      {"m-line without formats", h + "m=video 9 UDP/TLS/RTP/SAVPF\r\n", "m-line needs"},
      {"bad port", h + "m=video nine UDP/TLS/RTP/SAVPF 96\r\n", "port"},
      {"format not a number", h + "m=video 9 UDP/TLS/RTP/SAVPF vp8\r\n", "payload type"},
      {"payload type 128", h + "m=video 9 UDP/TLS/RTP/SAVPF 128\r\n", "payload type"},
      {"rtpmap without rate", h + VideoSection("a=rtpmap:96 VP8\r\n"), "rtpmap"},
      {"rtpmap rate 0", h + VideoSection("a=rtpmap:96 VP8/0\r\n"), "clock rate"},
      {"fmtp pt", h + VideoSection("a=fmtp:x apt=1\r\n"), "fmtp"},
      {"rtcp-fb without type", h + VideoSection("a=rtcp-fb:96\r\n"), "rtcp-fb"},
      {"fingerprint not hex", h + "a=fingerprint:sha-256 ZZ:11\r\n", "hex"},
      {"fingerprint too short", h + "a=fingerprint:sha-256 AB:CD\r\n", "wrong length"},
      {"setup unknown", h + "a=setup:sideways\r\n", "setup role"},
      {"empty ufrag", h + "a=ice-ufrag:\r\n", "invalid ice-ufrag"},
      {"bad pwd chars", h + "a=ice-pwd:pass word!\r\n", "invalid ice-pwd"},
      {"extmap id 0", h + VideoSection("a=extmap:0 urn:x\r\n"), "extmap id"},
      {"extmap id 256", h + VideoSection("a=extmap:256 urn:x\r\n"), "extmap id"},
      {"extmap direction", h + VideoSection("a=extmap:1/upward urn:x\r\n"), "direction"},
      {"extmap id twice", h + VideoSection("a=extmap:1 urn:x\r\na=extmap:1 urn:y\r\n"), "twice"},
      {"ssrc not a number", h + VideoSection("a=ssrc:abc cname:x\r\n"), "ssrc"},
      {"ssrc too large", h + VideoSection("a=ssrc:4294967296 cname:x\r\n"), "ssrc"},
      {"ssrc-group member", h + VideoSection("a=ssrc-group:FID 1 x\r\n"), "ssrc-group"},
      {"rid direction", h + VideoSection("a=rid:h sideways\r\n"), "rid"},
      {"rid pt", h + VideoSection("a=rid:h send pt=300\r\n"), "rid"},
      {"simulcast shape", h + VideoSection("a=simulcast:send h;m recv\r\n"), "simulcast"},
      {"simulcast rid", h + VideoSection("a=simulcast:send h;;m\r\n"), "simulcast"},
      {"candidate", h + VideoSection("a=candidate:1 1 udp x 1.2.3.4 9 typ host\r\n"),
       "invalid candidate"},
      {"empty mid", h + VideoSection("a=mid:\r\n"), "mid"},
      {"mid with a space", h + VideoSection("a=mid:a b\r\n"), "mid"},
      {"mid twice", h + VideoSection() + VideoSection(), "mid 0 twice"},
      {"too large", h + std::string(70000, 'x'), "larger than 65536 bytes"},
      {"long line", h + "a=x:" + std::string(5000, 'y') + "\r\n", "longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.text);
    // Each text must fail, and only a fragment of the message is required, so the rest of its
    // wording can change.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().Message().find(c.message), std::string::npos)
        << c.name << ": " << parsed.error().Message();
  }
}

TEST(SdpParser, SectionAndMediaCountsAreBounded) {
  std::string manyLines = Header() + VideoSection();
  // The header and section lines plus 1000 more exceed the default limit of 1000 lines.
  for (int i = 0; i < 1000; ++i) manyLines += "a=x\r\n";
  auto parsed = Parse(manyLines);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().Message().find("more than 1000 lines"), std::string::npos);

  std::string manyMedia = Header();
  // 129 m-lines, one past the default limit of 128.
  for (int i = 0; i < 129; ++i) manyMedia += "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\n";
  parsed = Parse(manyMedia);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().Message().find("more than 128 m-lines"), std::string::npos);

  // Limits are the caller's to choose.
  ParseLimits tight;
  tight.maxBytes = 100;
  // A maxBytes of 100 rejects a recorded offer that parses under the default limits.
  EXPECT_FALSE(Parse(ReadOffer("obs-publish.sdp"), tight));
}

}  // namespace
}  // namespace webrtc::sdp
