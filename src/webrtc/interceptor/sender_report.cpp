/*
 * Builds RTCP sender reports for local streams on a fixed interval. BindLocalStream registers a
 * stream and starts the ticker. OnOutgoingRTP records each stream's last RTP timestamp, send time
 * and packet and octet counts. OnTick turns those into one report for each stream that has sent,
 * writes them all into one buffer and passes that buffer to the output in a single call. The
 * ticker stops when the last stream is unbound.
 */
#include "webrtc/interceptor/sender_report.hpp"

#include <algorithm>

#include "webrtc/interceptor/ntp.hpp"

namespace webrtc::interceptor {

SenderReporter::SenderReporter(const ChainContext& context, ReportSettings settings)
    : output_(context.output),
      wall_offset_(context.wallOffset),
      ticker_(settings.interval) {}

SenderReporter::~SenderReporter() = default;

SenderReporter::Stream* SenderReporter::Find(uint32_t ssrc) {
  for (auto& s : streams_) {
    if (s.ssrc == ssrc) return &s;
  }
  return nullptr;
}

void SenderReporter::BindLocalStream(const StreamInfo& info, Time now) {
  // A repeated bind of the same SSRC keeps the existing counters.
  if (Find(info.ssrc) != nullptr) return;
  streams_.push_back(Stream{.ssrc = info.ssrc, .clockRate = info.clockRate});
  ticker_.Start(now);
}

void SenderReporter::UnbindLocalStream(uint32_t ssrc) {
  std::erase_if(streams_, [&](const Stream& s) { return s.ssrc == ssrc; });
  if (streams_.empty()) ticker_.Stop();
}

void SenderReporter::OnOutgoingRTP(OutgoingRTP& packet, Time now) {
  Stream* s = Find(packet.view.Ssrc());
  if (s == nullptr) return;
  s->sent = true;
  s->lastRtpTimestamp = packet.view.Timestamp();
  s->lastSent = now;
  ++s->packets;
  s->octets += uint32_t(packet.view.Payload().size());
}

void SenderReporter::OnTick(Time now) {
  if (!ticker_.Due(now)) return;
  const uint64_t ntp = ToNtp(now, wall_offset_);
  size_t used = 0;
  for (const Stream& s : streams_) {
    if (!s.sent) continue;
    report_.sender_ssrc = s.ssrc;
    report_.ntp_timestamp = ntp;
    // The RTP time that corresponds to `now`: the last packet's timestamp moved forward by
    // the time since it left, in the stream's clock.
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - s.lastSent).count();
    // Widened to 128 bits so that elapsed microseconds times the clock rate cannot overflow, and a
    // negative gap counts as zero. At 90000 Hz, 20000 µs after the last packet adds 90000 * 20000
    // / 1000000 = 1800.
    report_.rtp_timestamp = s.lastRtpTimestamp + uint32_t((__int128(since < 0 ? 0 : since) * s.clockRate) / 1000000);
    report_.packet_count = s.packets;
    report_.octet_count = s.octets;
    buffer_.resize(used + report_.Size());
    used += report_.Serialize(std::span(buffer_).subspan(used));
  }
  if (used > 0 && output_ != nullptr) output_->SendRTCP(std::span(buffer_).first(used));
}

}  // namespace webrtc::interceptor
