/*
 * Checks the RTCP compound parser and the Chain that runs interceptor stages. Hand-built
 * compounds, each kCompound with a packet appended, prepended or cut off, pin down how
 * ParseCompound counts reports, feedback, unknown and invalid packets, and when it sets truncated.
 * Probe stages log every hook they receive as a string, so the order of incoming, outgoing and
 * tick calls across stages can be compared as one list. Sender shows that RTCP written by a stage
 * itself goes through the outgoing hooks before it reaches the output. Further tests cover
 * NextDeadline, Registry::Build without an output, and feedback matching that ignores case.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/rtp/rtcp_nack.hpp"
#include "webrtc/rtp/rtcp_psfb.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

// A compound of SR (no blocks) + PLI + NACK, built by hand.
const Bytes kCompound = {
    0x80, 0xc8, 0x00, 0x06,  // SR, RC=0, 7 words
    0x00, 0x00, 0x00, 0x07,  // sender SSRC 7
    0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00,  // NTP 1.5 s
    0x00, 0x00, 0x00, 0x09,  // RTP timestamp
    0x00, 0x00, 0x00, 0x02,  // packets
    0x00, 0x00, 0x00, 0x03,  // octets
    0x81, 0xce, 0x00, 0x02,  // PSFB FMT=1 (PLI), 3 words
    0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x04, 0x57,  // sender 7, media 1111
    0x81, 0xcd, 0x00, 0x03,  // RTPFB FMT=1 (NACK), 4 words
    0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x04, 0x57,  // sender 7, media 1111
    0x00, 0x0a, 0x00, 0x05,  // PID 10, BLP 0b101: 10, 11, 13
};

// Expected number of sender reports, PLIs, NACKs, unknown and invalid packets that ParseCompound
// should find in data, and whether it should flag the compound as truncated.
struct CompoundCase {
  std::string name;
  Bytes data;
  size_t srs, plis, nacks, unknown, invalid;
  bool truncated;
};

// a is taken by value, so the caller's bytes stay unchanged; the copy is extended and returned.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ParseCompound, CountsWhatItCannotParse) {
  const Bytes sdes = {0x81, 0xca, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00};
  const Bytes shortNack = {0x81, 0xcd, 0x00, 0x02, 0, 0, 0, 7, 0, 0, 4, 0x57};  // no FCI
  const Bytes pastEnd = {0x81, 0xce, 0x00, 0x09, 0, 0, 0, 7, 0, 0, 4, 0x57};    // claims 40 bytes
  const Bytes unknownFmt = {0x83, 0xce, 0x00, 0x02, 0, 0, 0, 7, 0, 0, 4, 0x57};  // PSFB FMT 3
  // A packet that runs past the end, or a cut, stops the walk but keeps what came before it.
  // Cutting 3 bytes off kCompound keeps the SR and the PLI and loses only the NACK. An unknown
  // format placed first is counted, and the whole compound after it is still parsed.
  const CompoundCase cases[] = {
      {"well formed", kCompound, 1, 1, 1, 0, 0, false},
      {"sdes counted as unknown", Concat(kCompound, sdes), 1, 1, 1, 1, 0, false},
      {"nack without items is invalid", Concat(kCompound, shortNack), 1, 1, 1, 0, 1, false},
      {"length past the end stops the walk", Concat(kCompound, pastEnd), 1, 1, 1, 0, 0, true},
      {"cut in the middle keeps what came before", Bytes(kCompound.begin(), kCompound.end() - 3), 1, 1, 0, 0, 0, true},
      {"unknown feedback format", Concat(unknownFmt, kCompound), 1, 1, 1, 1, 0, false},
      {"empty", {}, 0, 0, 0, 0, 0, false},
      {"three bytes", {0x80, 0xc8, 0x00}, 0, 0, 0, 0, 0, true},
      {"version 0", {0x00, 0xc8, 0x00, 0x00}, 0, 0, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompoundRTCP out;
    out.unknown = 99;  // cleared by the parse
    ParseCompound(c.data, out);
    EXPECT_EQ(out.senderReports.size(), c.srs);
    EXPECT_EQ(out.plis.size(), c.plis);
    EXPECT_EQ(out.nacks.size(), c.nacks);
    EXPECT_EQ(out.unknown, c.unknown);
    EXPECT_EQ(out.invalid, c.invalid);
    EXPECT_EQ(out.truncated, c.truncated);
  }
}

// Checks that fields, not just counts, are read from the right offsets: the NACK's media SSRC and
// its expanded lost list, the SR's 64-bit NTP value with seconds in the high word, and the PLI's
// media SSRC.
TEST(ParseCompound, Fields) {
  CompoundRTCP out;
  ParseCompound(kCompound, out);
  ASSERT_EQ(out.nacks.size(), 1u);
  EXPECT_EQ(out.nacks[0].media_ssrc, 1111u);
  EXPECT_EQ(out.nacks[0].LostSequenceNumbers(), (std::vector<uint16_t>{10, 11, 13}));
  EXPECT_EQ(out.senderReports[0].ntp_timestamp, 0x0000000180000000ULL);
  EXPECT_EQ(out.plis[0].media_ssrc, 1111u);
}

// Records the order in which hooks reach each stage.
class Probe final : public Interceptor {
 public:
  // Holds a reference to the caller's log, so the log must outlive the probe; each test declares
  // the log before the Chain that owns the probes.
  Probe(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void OnIncomingRTP(const rtp::PacketView&, Time) override { log_.push_back(name_ + " in-rtp"); }
  // Incoming entries carry the NACK count and outgoing entries the PLI count, so the log also
  // shows that each stage received the parsed compound.
  void OnIncomingRTCP(const CompoundRTCP& c, Time) override {
    log_.push_back(name_ + " in-rtcp " + std::to_string(c.nacks.size()));
  }
  void OnOutgoingRTP(OutgoingRTP&, Time) override { log_.push_back(name_ + " out-rtp"); }
  void OnOutgoingRTCP(const CompoundRTCP& c, Time) override {
    log_.push_back(name_ + " out-rtcp " + std::to_string(c.plis.size()));
  }
  void OnTick(Time) override { log_.push_back(name_ + " tick"); }
  // Returns the public deadline field, which tests set directly; the default Time::max() means no
  // deadline.
  Time NextDeadline() const override { return deadline; }
  Time deadline = Time::max();

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// The log shows incoming RTP and RTCP reaching stages in the order they were added, and outgoing
// RTP reaching them in reverse. Outgoing RTCP from WriteRTCP and ticks go in added order.
TEST(Chain, IncomingInOrderOutgoingInReverse) {
  RecordingOutput out;
  std::vector<std::string> log;
  Chain chain(Context(out));
  chain.Add(std::make_unique<Probe>("a", log));
  chain.Add(std::make_unique<Probe>("b", log));

  const Bytes rtp = Rtp(1111, 1);
  chain.OnIncomingRTP(View(rtp), T0());
  chain.OnIncomingRTCP(kCompound, T0());
  Bytes buf = rtp;
  OutgoingRTP o{buf, buf.size(), {}};
  EXPECT_TRUE(chain.OnOutgoingRTP(o, T0()));
  // WriteRTCP shows the compound to every stage's outgoing RTCP hook, then hands it to the output
  // once, unchanged.
  chain.WriteRTCP(kCompound, T0());
  chain.OnTick(T0());

  EXPECT_EQ(log, (std::vector<std::string>{"a in-rtp", "b in-rtp", "a in-rtcp 1", "b in-rtcp 1", "b out-rtp",
                                           "a out-rtp", "a out-rtcp 1", "b out-rtcp 1", "a tick", "b tick"}));
  ASSERT_EQ(out.rtcp.size(), 1u);
  EXPECT_EQ(out.rtcp[0], kCompound);
}

// No stages are added, so the refusal comes from the Chain itself: bytes that do not parse as an
// RTP packet make OnOutgoingRTP return false.
TEST(Chain, RefusesBytesThatAreNotRtp) {
  RecordingOutput out;
  Chain chain(Context(out));
  Bytes junk = {0x00, 0x01, 0x02};
  OutgoingRTP o{junk, junk.size(), {}};
  EXPECT_FALSE(chain.OnOutgoingRTP(o, T0()));
}

// A stage's own RTCP is shown to every stage before it leaves, with the hook's time.
class Sender final : public Interceptor {
 public:
  // Keeps only the output pointer from the context it is given. The test below shows that a write
  // through chain.StageContext()'s output reaches later stages' outgoing hooks before the real
  // output.
  explicit Sender(const ChainContext& c) : out_(c.output) {}
  void OnTick(Time) override {
    rtcp::Pli pli;
    pli.media_ssrc = 5;
    Bytes b(pli.Size());
    pli.Serialize(b);
    out_->SendRTCP(b);
  }

 private:
  OutputListener* out_;
};

TEST(Chain, StageRtcpPassesThroughOutgoingHooks) {
  RecordingOutput out;
  std::vector<std::string> log;
  Chain chain(Context(out));
  // Sender is added first, so its tick writes the PLI before Probe ticks; that is why "p out-rtcp
  // 1" is logged before "p tick".
  chain.Add(std::make_unique<Sender>(chain.StageContext()));
  chain.Add(std::make_unique<Probe>("p", log));
  chain.OnTick(T0());
  EXPECT_EQ(log, (std::vector<std::string>{"p out-rtcp 1", "p tick"}));
  EXPECT_EQ(out.rtcp.size(), 1u);
}

// An empty chain reports Time::max(); with stages due at 300 and 100 ms, the minimum, 100 ms, wins
// whatever the order they were added.
TEST(Chain, NextDeadlineIsTheEarliest) {
  RecordingOutput out;
  std::vector<std::string> log;
  Chain chain(Context(out));
  EXPECT_EQ(chain.NextDeadline(), Time::max());
  auto a = std::make_unique<Probe>("a", log);
  auto b = std::make_unique<Probe>("b", log);
  a->deadline = Ms(300);
  b->deadline = Ms(100);
  chain.Add(std::move(a));
  chain.Add(std::move(b));
  EXPECT_EQ(chain.NextDeadline(), Ms(100));
}

// A default ChainContext has no output, so Build returns an empty optional rather than a chain.
TEST(Registry, NeedsAnOutput) {
  Registry registry;
  EXPECT_FALSE(registry.Build(ChainContext{}).has_value());
}

// With two arguments, an entry must match both type and parameter, ignoring case. "nack" alone
// looks for an entry with an empty parameter, and the only NACK entry carries PLI.
TEST(StreamInfo, FeedbackComparesWithoutCase) {
  StreamInfo s;
  s.rtcpFeedback = {{"NACK", "PLI"}, {"transport-cc", ""}};
  EXPECT_TRUE(s.HasFeedback("nack", "pli"));
  EXPECT_FALSE(s.HasFeedback("nack"));
  EXPECT_TRUE(s.HasFeedback("Transport-CC"));
}

}  // namespace
}  // namespace webrtc::interceptor
