/*
 * Exercises TWCC in both directions. On send, OnOutgoingRTP writes one connection-wide transport
 * sequence number into packets of streams bound with the extension id, either overwriting a
 * placeholder element or inserting one into spare buffer room. When it cannot, the packet is left
 * as it was. On receive, OnIncomingRTP records arrival times for bound streams carrying the
 * extension, and OnTick turns them into transport feedback. Recorder parses that feedback back and
 * checks base sequence, feedback count, statuses and rebuilt arrival times against the arrivals it
 * kept.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "helpers.hpp"
#include "webrtc/interceptor/twcc.hpp"

namespace webrtc::interceptor {
namespace {
using namespace testing;

// Extension id used both when binding streams and when building packets; a stream bound without it
// is neither stamped nor recorded.
constexpr uint8_t kId = 5;

Bytes WithTransportSeq(uint32_t ssrc, uint16_t seq, uint16_t transportSeq) {
  RtpSpec s;
  s.ssrc = ssrc;
  s.seq = seq;
  s.transportSeq = std::make_pair(kId, transportSeq);
  return BuildRtp(s);
}

TEST(TWCCStamping, EveryPacketOfTheConnectionGetsTheNextNumber) {
  RecordingOutput out;
  TWCC twcc(Context(out), {});
  twcc.BindLocalStream(VideoStream(1, kId), T0());
  twcc.BindLocalStream(AudioStream(2, kId), T0());
  twcc.BindLocalStream(VideoStream(3), T0());  // not negotiated

  struct Row {
    std::string name;
    uint32_t ssrc;
    bool reserved;  // the sender put a placeholder element in
    std::optional<uint16_t> stamped;
  };
  // Numbers are shared by SSRCs 1 and 2 in send order (1, 2, 3, 4). The stream without the
  // extension and unbound SSRC 9 take none, so the next stamped packet gets 5 and the counter ends
  // at 5.
  const Row rows[] = {
      {"video, reserved", 1, true, 1},
      {"audio, reserved", 2, true, 2},
      {"video, inserted", 1, false, 3},
      {"audio, inserted", 2, false, 4},
      {"stream without the extension", 3, false, std::nullopt},
      {"unbound ssrc", 9, false, std::nullopt},
      {"numbering goes on", 1, true, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes original = r.reserved ? WithTransportSeq(r.ssrc, 40, 0) : Rtp(r.ssrc, 40, 1234);
    // The 1500-byte buffer leaves room after the packet so the element can be inserted in place;
    // o.size is the used length.
    Bytes buf(1500);
    std::copy(original.begin(), original.end(), buf.begin());
    OutgoingRTP o{buf, original.size(), View(original)};
    // The view is re-pointed at buf, since View(original) refers to the separate original vector.
    o.view = *rtp::PacketView::Parse(o.Bytes());
    twcc.OnOutgoingRTP(o, T0());
    const auto v = *rtp::PacketView::Parse(o.Bytes());
    EXPECT_EQ(v.TransportSequenceNumber(kId), r.stamped);
    // After stamping, the view must cover buf at the new size, and sequence number, timestamp and
    // payload must survive the rewrite.
    EXPECT_EQ(o.view.Data().data(), buf.data());
    EXPECT_EQ(o.view.Data().size(), o.size);
    const auto before = View(original);
    EXPECT_EQ(v.SequenceNumber(), before.SequenceNumber());
    EXPECT_EQ(v.Timestamp(), before.Timestamp());
    EXPECT_TRUE(std::equal(v.Payload().begin(), v.Payload().end(), before.Payload().begin(), before.Payload().end()));
  }
  EXPECT_EQ(twcc.Counters().stamped, 5u);
}

TEST(TWCCStamping, NoRoomToInsertLeavesThePacketAsItWas) {
  RecordingOutput out;
  TWCC twcc(Context(out), {});
  twcc.BindLocalStream(VideoStream(1, kId), T0());
  // buf holds exactly the packet with no spare capacity to insert an element, so bytes and size
  // stay unchanged and stampFailed counts it.
  Bytes buf = Rtp(1, 1);
  const Bytes copy = buf;
  OutgoingRTP o{buf, buf.size(), View(buf)};
  twcc.OnOutgoingRTP(o, T0());
  EXPECT_EQ(buf, copy);
  EXPECT_EQ(o.size, copy.size());
  EXPECT_EQ(twcc.Counters().stampFailed, 1u);
}

// Arrivals fed to the recorder; the feedback it sends, parsed back with the rtp library.
struct Recorder {
  // The 0x1234 given to the context is what Check expects as the feedback's SenderSsrc; only SSRC
  // 77 is bound with the extension.
  Recorder() : twcc(Context(out, 0x1234), {}) { twcc.BindRemoteStream(VideoStream(77, kId), T0()); }

  void Arrive(uint16_t transportSeq, int64_t us) {
    const Bytes b = WithTransportSeq(77, 0, transportSeq);
    twcc.OnIncomingRTP(View(b), T0() + std::chrono::microseconds(us));
    // Arrival offsets are kept in microseconds from T0; a duplicate overwrites the earlier time.
    arrivals[transportSeq] = us;
  }

  std::vector<rtcp::TransportFeedback> Tick(int64_t ms) {
    // Clearing first makes the returned vector hold only this tick's feedback.
    out.Clear();
    twcc.OnTick(Ms(ms));
    std::vector<rtcp::TransportFeedback> fbs;
    for (size_t i = 0; i < out.rtcp.size(); ++i) {
      const auto c = out.Parsed(i);
      EXPECT_FALSE(c.truncated);
      EXPECT_EQ(c.invalid, 0u);
      for (const auto& f : c.transportFeedback) fbs.push_back(f);
    }
    return fbs;
  }

  // Checks one feedback against what arrived: lost where nothing arrived, and arrival
  // times (reference plus the running deltas) within one 250 us tick.
  void Check(const rtcp::TransportFeedback& fb) {
    EXPECT_EQ(fb.SenderSsrc(), 0x1234u);
    EXPECT_EQ(fb.MediaSsrc(), 77u);
    int64_t t = fb.ReferenceTimeUs();
    for (const auto& p : fb.Packets()) {
      SCOPED_TRACE("transport seq " + std::to_string(p.seq));
      auto it = arrivals.find(p.seq);
      EXPECT_EQ(p.received, it != arrivals.end());
      if (!p.received || it == arrivals.end()) continue;
      // Arrival times are rebuilt by summing 250 us deltas onto the reference time; each must be
      // at or just under the true time, never ahead and never a full tick behind.
      t += p.delta_ticks * rtcp::TransportFeedback::kDeltaTickUs;
      // The true arrival is converted to absolute microseconds of the Time clock, the same scale
      // as the reference time.
      const int64_t want = (T0() - Time{}) / std::chrono::microseconds(1) + it->second;
      // The clock here is an hour in, far from the 24-bit wrap of the reference time.
      EXPECT_LE(t, want);
      EXPECT_LT(want - t, rtcp::TransportFeedback::kDeltaTickUs);
      deltas.push_back(t);
      truth.push_back(want);
    }
  }

  // Differences between consecutive reported arrivals match the true ones within a tick.
  void CheckSpacing() {
    // Comparing consecutive differences checks that rounding does not build up across packets or
    // across feedback messages.
    for (size_t i = 1; i < truth.size(); ++i) {
      EXPECT_NEAR(double((deltas[i] - deltas[i - 1]) - (truth[i] - truth[i - 1])), 0.0, 250.0) << i;
    }
  }

  RecordingOutput out;
  TWCC twcc;
  std::map<uint16_t, int64_t> arrivals;
  std::vector<int64_t> deltas, truth;
};

TEST(TWCCFeedback, RoundTripWithLossAndReordering) {
  Recorder r;
  // 1..12 with 4 and 8 lost, 6 and 7 swapped, one late by 70 ms (a two-byte delta).
  const std::pair<uint16_t, int64_t> in[] = {{1, 1000}, {2, 3000}, {3, 5200}, {5, 9000}, {7, 12000}, {6, 12500},
                                             {9, 20000}, {10, 90000}, {11, 90100}, {12, 90350}};
  for (auto [s, us] : in) r.Arrive(s, us);
  // Nothing goes out at 99 ms and one feedback at 100 ms. Its statuses cover 1..12, lost 4 and 8
  // included. The 70 ms jump from 20000 to 90000 us is 280 ticks, past what a one-byte delta
  // holds.
  EXPECT_TRUE(r.Tick(99).empty());
  const auto fbs = r.Tick(100);
  ASSERT_EQ(fbs.size(), 1u);
  EXPECT_EQ(fbs[0].BaseSequence(), 1u);
  EXPECT_EQ(fbs[0].FeedbackCount(), 0u);
  EXPECT_EQ(fbs[0].Packets().size(), 12u);
  r.Check(fbs[0]);
  r.CheckSpacing();
  EXPECT_TRUE(r.Tick(200).empty()) << "nothing new, nothing sent";
}

TEST(TWCCFeedback, NextFeedbackReportsTheGapAsLostAndCountsUp) {
  Recorder r;
  r.Arrive(1, 0);
  r.Arrive(2, 1000);
  ASSERT_EQ(r.Tick(100).size(), 1u);
  // The second feedback starts at 3, right after the last reported 2. It marks 3 and 4 lost, and
  // its feedback count goes up to 1.
  r.Arrive(5, 101000);
  const auto fbs = r.Tick(200);
  ASSERT_EQ(fbs.size(), 1u);
  EXPECT_EQ(fbs[0].BaseSequence(), 3u);
  EXPECT_EQ(fbs[0].FeedbackCount(), 1u);
  ASSERT_EQ(fbs[0].Packets().size(), 3u);
  EXPECT_FALSE(fbs[0].Packets()[0].received);
  EXPECT_FALSE(fbs[0].Packets()[1].received);
  EXPECT_TRUE(fbs[0].Packets()[2].received);
  // Sequence 3 was already reported lost, so its late arrival is not sent again; it is counted as
  // late instead.
  r.Arrive(3, 150000);  // already reported lost
  EXPECT_TRUE(r.Tick(300).empty());
  EXPECT_EQ(r.twcc.Counters().late, 1u);
}

TEST(TWCCFeedback, WrapAroundAndLongRuns) {
  Recorder r;
  // 300 packets 1 ms apart across the 16-bit wrap (run-length chunks), then every other
  // one lost (status vectors).
  int64_t us = 0;
  // 65400 plus 300 runs past 65535. The 40 after that alternate received and lost, with the last
  // arrival at index 38, so statuses span 300 + 39 = 339 packets, possibly over several feedbacks.
  uint16_t seq = 65400;
  for (int i = 0; i < 300; ++i, us += 1000) r.Arrive(seq++, us);
  for (int i = 0; i < 40; ++i, us += 1000, ++seq) {
    if (i % 2 == 0) r.Arrive(seq, us);
  }
  const auto fbs = r.Tick(100);
  ASSERT_FALSE(fbs.empty());
  EXPECT_EQ(fbs[0].BaseSequence(), 65400u);
  size_t total = 0;
  for (const auto& fb : fbs) {
    r.Check(fb);
    total += fb.Packets().size();
  }
  EXPECT_EQ(total, 339u);
  r.CheckSpacing();
}

TEST(TWCCFeedback, AHugeGapStartsAtTheNewPackets) {
  Recorder r;
  r.Arrive(1, 0);
  ASSERT_EQ(r.Tick(100).size(), 1u);
  // The jump from 1 to 30000 is not filled with lost statuses; the feedback starts at 30000 and
  // holds only that packet.
  r.Arrive(30000, 150000);
  const auto fbs = r.Tick(200);
  ASSERT_EQ(fbs.size(), 1u);
  EXPECT_EQ(fbs[0].BaseSequence(), 30000u);
  EXPECT_EQ(fbs[0].Packets().size(), 1u);
}

TEST(TWCCFeedback, DuplicatesAreReportedOnce) {
  Recorder r;
  r.Arrive(1, 0);
  // The repeated arrival of 1 adds no status, leaving two: one for 1 and one for 2.
  r.Arrive(1, 500);
  r.Arrive(2, 1000);
  const auto fbs = r.Tick(100);
  ASSERT_EQ(fbs.size(), 1u);
  EXPECT_EQ(fbs[0].Packets().size(), 2u);
}

TEST(TWCCFeedback, PacketsWithoutTheExtensionAreNotRecorded) {
  Recorder r;
  // Neither a bound-stream packet without the extension nor an extension-carrying packet on
  // unbound SSRC 99 is recorded.
  const Bytes plain = Rtp(77, 1);
  r.twcc.OnIncomingRTP(View(plain), T0());
  const Bytes other = WithTransportSeq(99, 1, 1);  // unbound stream
  r.twcc.OnIncomingRTP(View(other), T0());
  EXPECT_TRUE(r.Tick(100).empty());
  EXPECT_EQ(r.twcc.Counters().recorded, 0u);
}

}  // namespace
}  // namespace webrtc::interceptor
