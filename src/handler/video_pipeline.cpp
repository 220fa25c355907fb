/*
 * Turns a publisher's incoming video RTP into whole frames and writes each one to the room's local
 * video track. forwardVideoSamples picks a depacketizer for the incoming codec and wraps it in a
 * reassembler. The returned task's packet handler counts each packet, pushes it and writes every
 * frame the reassembler releases; the end handler forces out whatever is left. Both handlers share
 * one heap-held state, so counters and reassembler persist across calls. With no depacketizer or
 * no reassembler, a task that only counts and logs sampled packets is returned instead, so the
 * track still gets handlers.
 */
#include "handler/video_pipeline.hpp"

#include <utility>

#include "logging/logger.hpp"
#include "webrtc/codec/codecs.hpp"

namespace handler {
namespace {

constexpr std::string_view kVideo = "video";

// True for the first event and every multiple of every: with every = 300 it is true for packets 1,
// 300, 600 and so on.
bool sampled(uint64_t n, uint64_t every) { return n == 1 || n % every == 0; }

// Truncates toward zero: the fallback duration of 33,333,333 ns logs as 33.
int64_t durationMs(const webrtc::codec::Frame& frame) {
  return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(frame.duration).count());
}

// What one video task's two handlers share. The incoming track itself is not held: it owns
// the handlers, and holding it here would keep both alive in a cycle.
struct VideoTask {
  VideoTask(base::RequestContext c, std::string room, VideoTrackGetter getter, std::string mime,
            webrtc::codec::SampleBuilder b)
      : ctx(std::move(c)), roomId(std::move(room)), getTrack(std::move(getter)), codec(std::move(mime)),
        builder(std::move(b)) {}

  const base::RequestContext ctx;
  const std::string roomId;
  const VideoTrackGetter getTrack;
  const std::string codec;
  // Persists between packets; Push feeds it and Pop in flushVideoSamples empties it.
  webrtc::codec::SampleBuilder builder;
  // Relaxed atomics: the counts only number log lines, so no ordering with other memory is relied
  // on.
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> samples{0};
};

// State of a drain task: only what its sampled log lines need.
struct DrainTask {
  const base::RequestContext ctx;
  const std::string roomId;
  const std::string codec;
  std::atomic<uint64_t> packets{0};
};

void logPacket(const VideoTask& t, const webrtc::rtp::PacketView& p, uint64_t n) {
  logging::Debug(t.ctx, "stream.publish.rtp.packet", "Video RTP packet received",
                 {{"roomId", t.roomId},
                  {"kind", kVideo},
                  {"payloadType", uint8_t(p.PayloadType())},
                  {"ssrc", uint32_t(p.Ssrc())},
                  {"sequenceNumber", uint16_t(p.SequenceNumber())},
                  {"rtpTimestamp", uint32_t(p.Timestamp())},
                  {"packetNumber", uint64_t(n)}});
}

void writeSample(const base::RequestContext& ctx, const std::string& roomId, webrtc::LocalSampleTrack& track,
                 const webrtc::codec::Frame& frame, uint64_t m) {
  // Copies the frame's fields into a sample, including how many packets were lost before it.
  const webrtc::Sample sample{.data = frame.data,
                              .duration = frame.duration,
                              .droppedBefore = frame.droppedBefore,
                              .rtpTimestamp = frame.rtpTimestamp};
  // A failed write is logged and the frame is dropped; nothing is retried.
  if (auto st = track.WriteSample(sample); !st) {
    logging::Warn(ctx, "stream.publish.sample.write_failed", "Video WriteSample error",
                  {{"roomId", roomId},
                   {"sampleNumber", uint64_t(m)},
                   {"durationMs", durationMs(frame)},
                   {"sizeBytes", uint64_t(frame.data.size())},
                   {"droppedBefore", uint16_t(frame.droppedBefore)},
                   {"reason", st.error().Message()}});
  }
}

}  // namespace

std::unique_ptr<webrtc::codec::Depacketizer> videoDepacketizer(std::string_view mimeType) {
  return webrtc::codec::NewDepacketizer(mimeType);
}

void logVideoSample(const base::RequestContext& ctx, const std::string& roomId, uint64_t sampleNumber,
                    const webrtc::codec::Frame& frame) {
  // A frame with lost packets before it always gets a warning and a debug line, whatever its
  // number.
  const bool dropped = frame.droppedBefore > 0;
  if (dropped) {
    logging::Warn(ctx, "stream.publish.rtp.dropped", "RTP packets dropped before video sample",
                  {{"roomId", roomId},
                   {"kind", kVideo},
                   {"sampleNumber", uint64_t(sampleNumber)},
                   {"droppedPackets", uint16_t(frame.droppedBefore)}});
  }
  if (dropped || sampled(sampleNumber, kFrameLogEvery)) {
    logging::Debug(ctx, "stream.publish.sample.created", "Video sample created",
                   {{"roomId", roomId},
                    {"sampleNumber", uint64_t(sampleNumber)},
                    {"durationMs", durationMs(frame)},
                    {"sizeBytes", uint64_t(frame.data.size())},
                    {"rtpTimestamp", uint32_t(frame.rtpTimestamp)}});
  }
}

void flushVideoSamples(const base::RequestContext& ctx, const std::string& roomId, const VideoTrackGetter& getTrack,
                       webrtc::codec::SampleBuilder& builder, std::atomic<uint64_t>& samples) {
  // Pops until the reassembler has nothing ready, so several frames released by one packet all go
  // out now.
  while (auto frame = builder.Pop()) {
    // Zero or negative durations are replaced so that every written sample has a positive
    // duration.
    if (frame->duration <= std::chrono::nanoseconds::zero()) frame->duration = kFallbackFrameDuration;
    // m counts frames from 1, including frames later dropped for want of a track, so a drop line
    // explains each gap in the written samples.
    const uint64_t m = samples.fetch_add(1, std::memory_order_relaxed) + 1;
    logVideoSample(ctx, roomId, m, *frame);
    // An empty getter is treated like a missing track.
    const auto track = getTrack ? getTrack() : nullptr;
    if (!track) {
      logging::Debug(ctx, "stream.publish.sample.dropped", "Dropping video sample: local track missing",
                     {{"roomId", roomId}, {"sampleNumber", uint64_t(m)}});
      continue;
    }
    writeSample(ctx, roomId, *track, *frame, m);
  }
}

void rtpReadEnded(const base::RequestContext& ctx, const std::string& roomId, std::string_view kind,
                  const base::Error& err) {
  // End of stream is the normal close and logs only at debug; any other error is a warning
  // carrying its message.
  if (err.Is(webrtc::kEndOfStream)) {
    logging::Debug(ctx, "stream.publish.rtp.read.ended", "RTP read ended", {{"roomId", roomId}, {"kind", kind}});
    return;
  }
  logging::Warn(ctx, "stream.publish.rtp.read.failed", "RTP read failed",
                {{"roomId", roomId}, {"kind", kind}, {"reason", err.Message()}});
}

ForwardingTask drainUnsupportedVideoRTP(base::RequestContext ctx, std::string roomId,
                                        std::shared_ptr<webrtc::RemoteTrack> track) {
  // A null track yields an empty codec name in the log lines.
  std::string codec = track ? track->Codec().mimeType : std::string();
  auto t = std::make_shared<DrainTask>(std::move(ctx), std::move(roomId), std::move(codec));
  ForwardingTask task;
  // Packets are counted and otherwise discarded; only the first and every 300th produce a line.
  task.onPacket = [t](const webrtc::rtp::PacketView& p) {
    const uint64_t n = t->packets.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!sampled(n, kPacketLogEvery)) return;
    logging::Debug(t->ctx, "stream.publish.rtp.discarded", "Discarding RTP for unsupported video codec",
                   {{"roomId", t->roomId},
                    {"kind", kVideo},
                    {"codec", t->codec},
                    {"sequenceNumber", uint16_t(p.SequenceNumber())},
                    {"packetNumber", uint64_t(n)}});
  };
  task.onEnd = [t](const base::Error& err) { rtpReadEnded(t->ctx, t->roomId, kVideo, err); };
  return task;
}

ForwardingTask forwardVideoSamples(base::RequestContext ctx, std::string roomId, VideoTrackGetter getTrack,
                                   std::shared_ptr<webrtc::RemoteTrack> track) {
  // A null track gets a default capability and goes through the same codec lookup.
  const webrtc::RTPCodecCapability codec = track ? track->Codec() : webrtc::RTPCodecCapability{};
  auto depacketizer = videoDepacketizer(codec.mimeType);
  if (!depacketizer) {
    logging::Warn(ctx, "stream.publish.codec.unsupported", "Unsupported video codec for SampleBuilder",
                  {{"roomId", roomId}, {"codec", codec.mimeType}});
    return drainUnsupportedVideoRTP(std::move(ctx), std::move(roomId), std::move(track));
  }
  // A clock rate of 0 means the codec stated none, so the reassembler is built at 90000 instead.
  const uint32_t clockRate = codec.clockRate != 0 ? codec.clockRate : kDefaultVideoClockRate;
  auto builder = webrtc::codec::SampleBuilder::Create({.maxLate = kVideoMaxLate,
                                                       .clockRate = clockRate,
                                                       .maxDelay = kVideoMaxDelay,
                                                       .depacketizer = std::move(depacketizer)});
  if (!builder) {
    // Not reachable with the settings above; the track is still drained rather than left unread.
    logging::Warn(ctx, "stream.publish.codec.unsupported", "Unsupported video codec for SampleBuilder",
                  {{"roomId", roomId}, {"codec", codec.mimeType}, {"reason", builder.error().Message()}});
    return drainUnsupportedVideoRTP(std::move(ctx), std::move(roomId), std::move(track));
  }
  logging::Debug(ctx, "stream.publish.samplebuilder.created", "Video SampleBuilder created",
                 {{"roomId", roomId}, {"codec", codec.mimeType}, {"clockRate", uint32_t(clockRate)},
                  {"maxLate", int(kVideoMaxLate)}});

  // Both handlers capture this one shared state, which holds the getter, not the incoming track.
  auto t = std::make_shared<VideoTask>(std::move(ctx), std::move(roomId), std::move(getTrack), codec.mimeType,
                                       std::move(*builder));
  ForwardingTask task;
  task.onPacket = [t](const webrtc::rtp::PacketView& p) {
    const uint64_t n = t->packets.fetch_add(1, std::memory_order_relaxed) + 1;
    if (sampled(n, kPacketLogEvery)) logPacket(*t, p, n);
    t->builder.Push(p);  // copies what it keeps: the reader's buffer is free again after this
    // Frames are written inside the packet handler, right after the packet that completed them.
    flushVideoSamples(t->ctx, t->roomId, t->getTrack, t->builder, t->samples);
  };
  task.onEnd = [t](const base::Error& err) {
    rtpReadEnded(t->ctx, t->roomId, kVideo, err);
    // The end is logged first. Flush then releases what the reassembler still holds, so the last
    // frames are written rather than lost.
    t->builder.Flush();
    flushVideoSamples(t->ctx, t->roomId, t->getTrack, t->builder, t->samples);
  };
  return task;
}

}  // namespace handler
