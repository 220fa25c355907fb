// The publisher's video path driven packet by packet through its handlers, with a recording
// local track and the log lines captured.
#include "handler/video_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "logging/logger.hpp"
#include "webrtc/ice/worker.hpp"
#include "webrtc/remote_track.hpp"
#include "webrtc/rtp/packet.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Every fed packet carries this SSRC and payload type, matching the codec given to the remote
// track in Start.
constexpr uint32_t kSsrc = 0x11223344;
constexpr uint8_t kPayloadType = 96;
// Expected as meta.roomId in every log line the pipeline writes.
const std::string kRoom = "room-1";

// A sample as the track saw it; the data is copied out so it can be checked after the sample is
// gone.
struct Written {
  std::vector<uint8_t> data;
  std::chrono::nanoseconds duration;
  uint16_t droppedBefore;
  uint32_t rtpTimestamp;
};

class RecordingTrack final : public webrtc::LocalSampleTrack {
 public:
  const std::string& ID() const override { return id_; }
  const std::string& StreamID() const override { return id_; }
  webrtc::MediaKind Kind() const override { return webrtc::MediaKind::Video; }
  base::Status WriteSample(const webrtc::Sample& s) override {
    ++attempts;
    // attempts is raised before the compare, so it is at least 1 here and a failOnAttempt of 0
    // never matches.
    if (failOnAttempt == attempts) return base::Fail("viewer send failed");
    written.push_back({{s.data.begin(), s.data.end()}, s.duration, s.droppedBefore, s.rtpTimestamp});
    return {};
  }
  std::vector<Written> written;
  int attempts = 0;
  int failOnAttempt = 0;  // 1-based; 0 never

 private:
  std::string id_ = "video";
};

// The remote track is only read for its codec here; the worker never runs anything.
webrtc::ice::Worker& TestWorker() {
  // A function-local static, so a single worker serves every test for the life of the process.
  static webrtc::ice::Worker worker("video-test");
  return worker;
}

class VideoPipeline : public ::testing::Test {
 protected:
  // Each pass of a table starts over with a fresh logger, sink and track. The sink is shared
  // with the logger, which the process keeps installed after the test has gone.
  void SetUp() override {
    // A new sink for each pass means Lines sees only this pass's output; table tests call SetUp
    // again by hand for each case.
    sink_ = std::make_shared<Sink>();
    logging::SetDefault(std::make_shared<logging::Logger>(
        "svc", "1", "test", "local", "inst", logging::kLevelDebug,
        [sink = sink_](std::string_view l) {
          std::lock_guard lock(sink->mu);
          sink->lines.emplace_back(l);
        },
        0ns));
    // The track, its presence flag and the call count are reset together so a table case cannot
    // see an earlier case's writes.
    local = std::make_shared<RecordingTrack>();
    trackPresent = true;
    getterCalls = 0;
  }

  // The pipeline asks the getter once for each frame it releases; turning trackPresent off makes
  // it return null, as for a stopped room, and getterCalls shows how many frames were offered.
  handler::VideoTrackGetter Getter() {
    return [this]() -> std::shared_ptr<webrtc::LocalSampleTrack> {
      ++getterCalls;
      if (trackPresent) return local;
      return nullptr;
    };
  }

  // The task's onPacket and onEnd are called straight from the test thread, one packet at a time,
  // so every write and log line has happened by the time a call returns.
  handler::ForwardingTask Start(const std::string& mime, uint32_t clockRate = 90000) {
    webrtc::RTPCodecParameters codec;
    codec.capability.mimeType = mime;
    codec.capability.clockRate = clockRate;
    codec.payloadType = kPayloadType;
    auto remote = std::make_shared<webrtc::RemoteTrack>(TestWorker(), webrtc::MediaKind::Video, codec, kSsrc, "0",
                                                        "v", "s");
    return handler::forwardVideoSamples({}, kRoom, Getter(), remote);
  }

  // A VP8 packet: descriptor (start-of-partition bit on a frame's first packet) and two bytes
  // naming the sequence number, so frame data shows which packets went into it.
  static void Feed(const handler::ForwardingTask& task, uint16_t seq, uint32_t ts, bool marker, bool start) {
    // Byte 0 is the VP8 descriptor, 0x10 marking a frame's first packet. The next two bytes are
    // the sequence number, high byte first: seq 1001 gives 0x03, 0xE9.
    const uint8_t payload[] = {uint8_t(start ? 0x10 : 0x00), uint8_t(seq >> 8), uint8_t(seq)};
    webrtc::rtp::Packet p;
    p.SetPayloadType(kPayloadType);
    p.SetSsrc(kSsrc);
    p.SetSequenceNumber(seq);
    p.SetTimestamp(ts);
    p.SetMarker(marker);
    p.SetPayload(payload);
    std::vector<uint8_t> bytes(p.Size());
    bytes.resize(p.Serialize(bytes));
    task.onPacket(*webrtc::rtp::PacketView::Parse(bytes));
    // Any frame that still pointed into this buffer would now hold 0xee bytes instead of sequence
    // numbers, and the FrameData comparisons would catch it.
    std::fill(bytes.begin(), bytes.end(), 0xee);  // the reader's buffer is reused at once
  }

  // Frame k of a 3-packet-per-frame stream: sequence numbers base+3k.., timestamp k*step.
  static void FeedFrame(const handler::ForwardingTask& task, uint16_t base, uint32_t step, int k,
                        uint16_t skipSeq = 0, bool skip = false) {
    // The start bit goes on packet 0 and the marker on packet 2. With base 1000 and k 2 the
    // packets are 1006, 1007 and 1008 at timestamp 2*step. The sequence number wraps as uint16_t,
    // and skipSeq takes effect only when skip is set, since 0 is a valid sequence number.
    for (int i = 0; i < 3; ++i) {
      const uint16_t seq = uint16_t(base + 3 * k + i);
      if (skip && seq == skipSeq) continue;
      Feed(task, seq, uint32_t(k) * step, i == 2, i == 0);
    }
  }

  // The expected bytes of frame k once the descriptor byte is stripped: two bytes per packet, so
  // base 1000 and k 0 give {3,232,3,233,3,234}.
  static std::vector<uint8_t> FrameData(uint16_t base, int k) {
    std::vector<uint8_t> d;
    for (int i = 0; i < 3; ++i) {
      const uint16_t seq = uint16_t(base + 3 * k + i);
      d.push_back(uint8_t(seq >> 8));
      d.push_back(uint8_t(seq));
    }
    return d;
  }

  // Each captured line is parsed as JSON; an empty event name returns every line.
  std::vector<json> Lines(const std::string& event = "") {
    std::lock_guard lock(sink_->mu);
    std::vector<json> out;
    for (const auto& l : sink_->lines) {
      auto j = json::parse(l);
      if (event.empty() || j["event"] == event) out.push_back(std::move(j));
    }
    return out;
  }
  std::vector<uint64_t> Numbers(const std::string& event, const std::string& field) {
    std::vector<uint64_t> out;
    for (const auto& j : Lines(event)) out.push_back(j["meta"][field].get<uint64_t>());
    return out;
  }
  // The end of stream is recognised by the error's code, not its text, as
  // ReadEndReportedByKindOfError shows.
  static base::Error EndOfStream() { return base::Error("track ended", std::string(webrtc::kEndOfStream)); }

  std::shared_ptr<RecordingTrack> local;
  bool trackPresent = true;
  int getterCalls = 0;

 private:
  struct Sink {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

TEST_F(VideoPipeline, TenFramesWrittenAsSuccessorsArriveAndLastAtTheEnd) {
  constexpr uint16_t base = 1000;
  // 4500 ticks at 90 kHz is 50 ms, which differs from the 33,333,333 ns fallback, so the last
  // frame's duration can be told apart.
  constexpr uint32_t step = 4500;  // 50 ms at 90 kHz, so the last frame's stand-in shows
  auto task = Start("video/VP8");
  for (int k = 0; k < 10; ++k) {
    FeedFrame(task, base, step, k);
    // A frame leaves once the next frame's first packet is there.
    EXPECT_EQ(local->written.size(), size_t(k)) << "after frame " << k;
  }
  // No later frame ever arrives for frame 9, so only the end of the stream releases it, with the
  // fallback duration.
  task.onEnd(EndOfStream());
  ASSERT_EQ(local->written.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    const auto& w = local->written[k];
    EXPECT_EQ(w.data, FrameData(base, k)) << k;
    EXPECT_EQ(w.rtpTimestamp, uint32_t(k) * step) << k;
    EXPECT_EQ(w.droppedBefore, 0) << k;
    EXPECT_EQ(w.duration, k < 9 ? 50ms : handler::kFallbackFrameDuration) << k;
  }
  EXPECT_EQ(handler::kFallbackFrameDuration.count(), 33'333'333);
  // One getter call for each of the 10 released frames.
  EXPECT_EQ(getterCalls, 10);

  const auto created = Lines("stream.publish.samplebuilder.created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["level"], "DEBUG");
  EXPECT_EQ(created[0]["message"], "Video SampleBuilder created");
  EXPECT_EQ(created[0]["meta"], (json{{"roomId", kRoom}, {"codec", "video/VP8"}, {"clockRate", 90000}, {"maxLate", 500}}));
  // Packet lines are sampled, so only packet 1 of the 30 is logged, and sample lines only for
  // sample 1; sizeBytes 6 is three packets of two bytes each.
  EXPECT_EQ(Numbers("stream.publish.rtp.packet", "packetNumber"), std::vector<uint64_t>{1});
  const auto sample = Lines("stream.publish.sample.created");
  ASSERT_EQ(sample.size(), 1u);
  EXPECT_EQ(sample[0]["meta"], (json{{"roomId", kRoom}, {"sampleNumber", 1}, {"durationMs", 50}, {"sizeBytes", 6},
                                     {"rtpTimestamp", 0}}));
  const auto ended = Lines("stream.publish.rtp.read.ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["meta"], (json{{"roomId", kRoom}, {"kind", "video"}}));
  for (const auto& j : Lines()) EXPECT_EQ(j["level"], "DEBUG") << j.dump();
}

TEST_F(VideoPipeline, ReorderedPacketInsideAFrameIsPutInPlace) {
  auto task = Start("video/VP8");
  // Packet 11 arrives after the marker packet 12. The frame is released only when packet 13, the
  // next frame's start, arrives, and by then it is in sequence order with no loss reported.
  Feed(task, 10, 0, false, true);
  Feed(task, 12, 0, true, false);
  Feed(task, 11, 0, false, false);
  EXPECT_TRUE(local->written.empty());
  Feed(task, 13, 3000, true, true);
  ASSERT_EQ(local->written.size(), 1u);
  EXPECT_EQ(local->written[0].data, (std::vector<uint8_t>{0, 10, 0, 11, 0, 12}));
  EXPECT_EQ(local->written[0].droppedBefore, 0);
  EXPECT_TRUE(Lines("stream.publish.rtp.dropped").empty());
}

TEST_F(VideoPipeline, EqualTimestampsGiveTheFirstFrameTheStandInDuration) {
  auto task = Start("video/VP8");
  FeedFrame(task, 0, 0, 0);       // timestamp 0
  FeedFrame(task, 0, 0, 1);       // timestamp 0 again
  FeedFrame(task, 0, 3000, 2);    // timestamp 6000
  ASSERT_EQ(local->written.size(), 2u);
  EXPECT_EQ(local->written[0].duration, handler::kFallbackFrameDuration);
  // Frame 0 has no later timestamp behind it, so it gets the fallback. Frame 1 spans 6000 - 0
  // ticks, and 6000*1e9/90000 truncates to 66,666,666 ns. Frame 2 is still held, so only two
  // frames are written.
  EXPECT_EQ(local->written[1].duration, 66'666'666ns);
}

// A packet lost for good inside frame 1 holds frame 1 and everything behind it until the
// held packets span more than 500 sequence numbers or 2 s of RTP time; then frame 1 is given
// up and the held-back frames follow, the first carrying the loss.
TEST_F(VideoPipeline, LostPacketReleasedByTheReassemblerLimits) {
  struct Case {
    const char* name;
    uint32_t clockRate;  // as negotiated; 0 means 90 kHz
    uint32_t step;       // timestamp ticks per frame
    int heldThrough;     // frames fed with the loss still holding everything back
    int releasedBy;      // frames fed once it must have been given up
  };
  // At 90 kHz with 3000 ticks per frame, 2 s is 180000 ticks, or 60 frames; at 45 kHz it is 30
  // frames. With 10 ticks per frame the time limit is 18000 frames away, so the 500-packet limit,
  // about 167 frames, comes first.
  const Case cases[] = {
      {"time limit at 90 kHz", 90000, 3000, 55, 66},   // 2 s = 60 frames
      {"clock rate 0 is 90 kHz", 0, 3000, 55, 66},
      {"time limit at 45 kHz", 45000, 3000, 27, 33},   // 2 s = 30 frames
      {"sequence limit", 90000, 10, 150, 180},         // 500 packets ≈ 167 frames
  };
  constexpr uint16_t base = 65000;  // the stream crosses the sequence number wrap
  // 65004 is the middle packet of frame 1 (65003 to 65005). Only the sequence-limit case runs long
  // enough to pass 65535: 190 frames make 570 packets.
  constexpr uint16_t lost = uint16_t(base + 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto task = Start("video/VP8", c.clockRate);
    int k = 0;
    for (; k <= c.heldThrough; ++k) FeedFrame(task, base, c.step, k, lost, true);
    // Frame 0 is released by frame 1's start; the incomplete frame 1 holds back everything after
    // it.
    EXPECT_EQ(local->written.size(), 1u);
    for (; k <= c.releasedBy; ++k) FeedFrame(task, base, c.step, k, lost, true);
    ASSERT_GE(local->written.size(), 2u);
    // written[1] is frame 2, since frame 1 is given up, and it carries frame 1's three sequence
    // numbers as dropped.
    EXPECT_EQ(local->written[1].rtpTimestamp, 2 * c.step);
    EXPECT_EQ(local->written[1].droppedBefore, 3);  // frame 1's three sequence numbers
    const int frames = k + 10;
    for (; k < frames; ++k) FeedFrame(task, base, c.step, k);
    task.onEnd(EndOfStream());

    // Frames 0 to frames-1 were fed, and all but the lost frame 1 get written, the last one at the
    // end of the stream.
    ASSERT_EQ(local->written.size(), size_t(frames - 1));
    for (size_t i = 2; i < local->written.size(); ++i) EXPECT_EQ(local->written[i].droppedBefore, 0) << i;
    const uint32_t rate = c.clockRate ? c.clockRate : 90000;
    // written[2] is frame 3; with 10 ticks at 90 kHz the duration is 10*1e9/90000, or 111,111 ns.
    EXPECT_EQ(local->written[2].duration, std::chrono::nanoseconds(int64_t(c.step) * 1'000'000'000 / rate));
    EXPECT_EQ(Numbers("stream.publish.samplebuilder.created", "clockRate"), std::vector<uint64_t>{rate});

    const auto drops = Lines("stream.publish.rtp.dropped");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0]["level"], "WARN");
    EXPECT_EQ(drops[0]["message"], "RTP packets dropped before video sample");
    EXPECT_EQ(drops[0]["meta"], (json{{"roomId", kRoom}, {"kind", "video"}, {"sampleNumber", 2}, {"droppedPackets", 3}}));
    // Sample lines come for sample 1, for sample 2 because it carries the loss, and for each
    // multiple of 100; sample numbers count written frames, so sample 2 is frame 2.
    std::vector<uint64_t> sampled = {1, 2};
    for (uint64_t m = 100; m <= uint64_t(frames - 1); m += 100) sampled.push_back(m);
    EXPECT_EQ(Numbers("stream.publish.sample.created", "sampleNumber"), sampled);
  }
}

TEST_F(VideoPipeline, PacketAndFrameLinesAreSampled) {
  constexpr uint16_t base = 65300;  // packet 300 lies past the wrap
  auto task = Start("video/VP8");
  for (int k = 0; k < 301; ++k) FeedFrame(task, base, 3000, k);
  task.onEnd(EndOfStream());
  EXPECT_EQ(local->written.size(), 301u);

  const auto packets = Lines("stream.publish.rtp.packet");
  ASSERT_EQ(packets.size(), 4u);
  for (size_t i = 0; i < packets.size(); ++i) {
    // 903 packets give packet lines for packets 1, 300, 600 and 900. For n 300 the sequence number
    // 65599 wraps to 63, and the packet belongs to frame 99, so its timestamp is 297000.
    const uint64_t n = i == 0 ? 1 : 300 * i;
    const uint16_t seq = uint16_t(base + n - 1);
    const uint32_t ts = uint32_t((n - 1) / 3) * 3000;
    EXPECT_EQ(packets[i]["message"], "Video RTP packet received");
    EXPECT_EQ(packets[i]["meta"], (json{{"roomId", kRoom}, {"kind", "video"}, {"payloadType", kPayloadType},
                                        {"ssrc", kSsrc}, {"sequenceNumber", seq}, {"rtpTimestamp", ts},
                                        {"packetNumber", n}}));
  }
  EXPECT_EQ(Numbers("stream.publish.sample.created", "sampleNumber"), (std::vector<uint64_t>{1, 100, 200, 300}));
}

TEST_F(VideoPipeline, FrameLinesByNumberAndDrops) {
  struct Case {
    uint64_t m;
    uint16_t dropped;
    bool warn, debug;
  };
  // A DEBUG sample line is written for sample 1, for every multiple of 100, and for any sample
  // with drops. The WARN line comes only when droppedBefore is above zero, so case 150 with 7
  // drops gives both.
  const Case cases[] = {{1, 0, false, true},   {2, 0, false, false},  {99, 0, false, false},
                        {100, 0, false, true}, {200, 0, false, true}, {150, 7, true, true},
                        {1, 1, true, true}};
  for (const auto& c : cases) {
    SetUp();
    webrtc::codec::Frame frame{.data = std::vector<uint8_t>(1234, 1),
                               .duration = 33'999'999ns,
                               .rtpTimestamp = 4242,
                               .droppedBefore = c.dropped};
    handler::logVideoSample({}, kRoom, c.m, frame);
    const auto warn = Lines("stream.publish.rtp.dropped");
    const auto debug = Lines("stream.publish.sample.created");
    ASSERT_EQ(warn.size(), c.warn ? 1u : 0u) << c.m;
    ASSERT_EQ(debug.size(), c.debug ? 1u : 0u) << c.m;
    EXPECT_EQ(Lines().size(), warn.size() + debug.size());
    if (c.warn) {
      EXPECT_EQ(warn[0]["meta"], (json{{"roomId", kRoom}, {"kind", "video"}, {"sampleNumber", c.m},
                                       {"droppedPackets", c.dropped}}));
    }
    if (c.debug) {
      // 33,999,999 ns is logged as 33 ms: the duration is truncated, not rounded.
      EXPECT_EQ(debug[0]["meta"], (json{{"roomId", kRoom}, {"sampleNumber", c.m}, {"durationMs", 33},
                                        {"sizeBytes", 1234}, {"rtpTimestamp", 4242}}));
    }
  }
}

TEST_F(VideoPipeline, FramesWithoutARoomTrackAreDroppedAndATrackGainedIsUsed) {
  constexpr uint32_t step = 3000;
  auto task = Start("video/VP8");
  for (int k = 0; k < 3; ++k) FeedFrame(task, 0, step, k);  // frames 0, 1 written
  trackPresent = false;                                        // the room was stopped
  // Frames are released one frame late, so the missing track catches frames 2, 3 and 4, which are
  // released as frames 3, 4 and 5 arrive.
  for (int k = 3; k < 6; ++k) FeedFrame(task, 0, step, k);  // frames 2, 3, 4 dropped
  trackPresent = true;
  for (int k = 6; k < 8; ++k) FeedFrame(task, 0, step, k);
  task.onEnd(EndOfStream());  // frames 5, 6, 7 written

  std::vector<uint32_t> ts;
  for (const auto& w : local->written) ts.push_back(w.rtpTimestamp / step);
  EXPECT_EQ(ts, (std::vector<uint32_t>{0, 1, 5, 6, 7}));
  const auto dropped = Lines("stream.publish.sample.dropped");
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0]["level"], "DEBUG");
  EXPECT_EQ(dropped[0]["message"], "Dropping video sample: local track missing");
  // Dropped frames still take sample numbers: frames 2 to 4 are samples 3 to 5, and the getter is
  // called for all 8 frames.
  EXPECT_EQ(Numbers("stream.publish.sample.dropped", "sampleNumber"), (std::vector<uint64_t>{3, 4, 5}));
  EXPECT_EQ(getterCalls, 8);
}

TEST_F(VideoPipeline, FailedWriteIsReportedAndTheStreamGoesOn) {
  // Attempt 2 is frame 1; that write fails and is logged, and frames 2 and 3 are still written
  // afterwards.
  local->failOnAttempt = 2;
  auto task = Start("video/VP8");
  for (int k = 0; k < 4; ++k) FeedFrame(task, 0, 4500, k);
  task.onEnd(EndOfStream());
  EXPECT_EQ(local->attempts, 4);
  EXPECT_EQ(local->written.size(), 3u);
  const auto failed = Lines("stream.publish.sample.write_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["message"], "Video WriteSample error");
  EXPECT_EQ(failed[0]["meta"], (json{{"roomId", kRoom}, {"sampleNumber", 2}, {"durationMs", 50}, {"sizeBytes", 6},
                                     {"droppedBefore", 0}, {"reason", "viewer send failed"}}));
}

// Any read error still flushes what is held; the end is reported first.
TEST_F(VideoPipeline, ReadFailureReportedBeforeTheHeldFramesAreFlushed) {
  // With no room track, frame 0 is dropped when frame 1 arrives, and frame 1 is still held when
  // the error comes.
  trackPresent = false;
  auto task = Start("video/VP8");
  FeedFrame(task, 0, 3000, 0);
  FeedFrame(task, 0, 3000, 1);
  task.onEnd(base::Error("socket gone"));
  std::vector<std::string> events;
  for (const auto& j : Lines()) events.push_back(j["event"]);
  // The failure line for a non-end-of-stream error comes before the drop of the flushed frame 1,
  // sample 2.
  const std::vector<std::string> tail(events.end() - 2, events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"stream.publish.rtp.read.failed", "stream.publish.sample.dropped"}));
  EXPECT_EQ(Numbers("stream.publish.sample.dropped", "sampleNumber"), (std::vector<uint64_t>{1, 2}));
}

TEST_F(VideoPipeline, H264FramesBecomeAnnexB) {
  webrtc::RTPCodecParameters codec;
  codec.capability.mimeType = "video/H264";
  codec.capability.clockRate = 90000;
  auto remote = std::make_shared<webrtc::RemoteTrack>(TestWorker(), webrtc::MediaKind::Video, codec, kSsrc, "0",
                                                      "v", "s");
  auto task = handler::forwardVideoSamples({}, kRoom, Getter(), remote);
  // Each payload is one single-NAL packet with the marker set, so each one is a whole frame; these
  // packets are forwarded even though their payload type and SSRC are not set.
  const std::vector<std::vector<uint8_t>> nals = {{0x65, 0xaa, 0xbb}, {0x41, 0xcc}};
  for (size_t i = 0; i < nals.size(); ++i) {
    webrtc::rtp::Packet p;
    p.SetSequenceNumber(uint16_t(7 + i));
    p.SetTimestamp(uint32_t(i * 3000));
    p.SetMarker(true);
    p.SetPayload(nals[i]);
    std::vector<uint8_t> bytes(p.Size());
    bytes.resize(p.Serialize(bytes));
    task.onPacket(*webrtc::rtp::PacketView::Parse(bytes));
  }
  task.onEnd(EndOfStream());
  ASSERT_EQ(local->written.size(), 2u);
  // Each frame is written in Annex B form, with the four-byte start code 0,0,0,1 before the NAL
  // unit.
  EXPECT_EQ(local->written[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0xaa, 0xbb}));
  EXPECT_EQ(local->written[1].data, (std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0xcc}));
}

TEST(VideoDepacketizer, ExactMimeTypesOnly) {
  for (const char* mime : {"video/VP8", "video/H264"}) EXPECT_NE(handler::videoDepacketizer(mime), nullptr) << mime;
  // The lookup is exact and case-sensitive: lowercase names or a trailing space find no
  // depacketizer.
  for (const char* mime : {"video/vp8", "video/h264", "video/VP8 ", "video/VP9", "video/AV1", "", "audio/opus"}) {
    EXPECT_EQ(handler::videoDepacketizer(mime), nullptr) << mime;
  }
}

TEST_F(VideoPipeline, UnsupportedCodecIsDrainedWithSampledLines) {
  for (const char* mime : {"video/VP9", "video/vp8"}) {
    SCOPED_TRACE(mime);
    SetUp();
    auto task = Start(mime);
    // 601 packets in three-packet frames; lowercase vp8 counts as unsupported along with VP9.
    for (int i = 0; i < 601; ++i) Feed(task, uint16_t(100 + i), uint32_t(i / 3 * 3000), i % 3 == 2, i % 3 == 0);
    task.onEnd(EndOfStream());

    EXPECT_TRUE(local->written.empty());
    // No sample builder is made, so the getter is never called and no frame reaches the track.
    EXPECT_EQ(getterCalls, 0);
    EXPECT_TRUE(Lines("stream.publish.samplebuilder.created").empty());
    EXPECT_TRUE(Lines("stream.publish.rtp.packet").empty());
    const auto warn = Lines("stream.publish.codec.unsupported");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0]["level"], "WARN");
    EXPECT_EQ(warn[0]["message"], "Unsupported video codec for SampleBuilder");
    EXPECT_EQ(warn[0]["meta"], (json{{"roomId", kRoom}, {"codec", mime}}));
    const auto discarded = Lines("stream.publish.rtp.discarded");
    ASSERT_EQ(discarded.size(), 3u);
    EXPECT_EQ(discarded[0]["message"], "Discarding RTP for unsupported video codec");
    EXPECT_EQ(discarded[1]["meta"], (json{{"roomId", kRoom}, {"kind", "video"}, {"codec", mime},
                                          {"sequenceNumber", 100 + 299}, {"packetNumber", 300}}));
    // Discard lines are sampled at packets 1, 300 and 600; packet 300 has sequence number 100 +
    // 299.
    EXPECT_EQ(Numbers("stream.publish.rtp.discarded", "packetNumber"), (std::vector<uint64_t>{1, 300, 600}));
    EXPECT_EQ(Lines("stream.publish.rtp.read.ended").size(), 1u);
  }
}

// The log line depends on the error code, looked up through wrapping: a wrapped end of stream is
// still DEBUG "ended", while text that merely reads like end of stream is a WARN failure. Only
// failures carry a reason, which is the message, and no line has an error field.
TEST_F(VideoPipeline, ReadEndReportedByKindOfError) {
  struct Case {
    base::Error err;
    std::string kind;
    std::string event, level, message;
    std::string reason;  // empty: no reason field
  };
  const base::Error eos = EndOfStream();
  const Case cases[] = {
      {eos, "video", "stream.publish.rtp.read.ended", "DEBUG", "RTP read ended", ""},
      {base::Error::Wrap("receiver stopped: ", eos), "audio", "stream.publish.rtp.read.ended", "DEBUG",
       "RTP read ended", ""},
      {base::Error("srtp context lost"), "video", "stream.publish.rtp.read.failed", "WARN", "RTP read failed",
       "srtp context lost"},
      {base::Error("end_of_stream"), "audio", "stream.publish.rtp.read.failed", "WARN", "RTP read failed",
       "end_of_stream"},  // the text alone does not make an end of stream
  };
  for (const auto& c : cases) {
    SetUp();
    handler::rtpReadEnded({}, kRoom, c.kind, c.err);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u) << c.err.Message();
    EXPECT_EQ(lines[0]["event"], c.event);
    EXPECT_EQ(lines[0]["level"], c.level);
    EXPECT_EQ(lines[0]["message"], c.message);
    json meta = {{"roomId", kRoom}, {"kind", c.kind}};
    if (!c.reason.empty()) meta["reason"] = c.reason;
    EXPECT_EQ(lines[0]["meta"], meta);
    EXPECT_FALSE(lines[0].contains("error"));
  }
}

}  // namespace
