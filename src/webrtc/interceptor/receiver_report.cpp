/*
 * Produces periodic receiver reports for the bound remote streams. OnIncomingRTP feeds each
 * stream's ReceiveStatistics. OnIncomingRTCP records the compact NTP time and arrival of the
 * latest sender report, for use as LSR and DLSR. When the ticker is due, OnTick turns each stream
 * that has packets into a report block. Blocks are split into reports of at most kMaxCount blocks,
 * serialized back to back and sent as one compound.
 */
#include "webrtc/interceptor/receiver_report.hpp"

#include "webrtc/interceptor/ntp.hpp"

namespace webrtc::interceptor {
namespace {
// The report block carries the cumulative loss in 24 signed bits.
int32_t ClampCumulativeLost(int64_t lost) {
  // For example, a cumulative loss of 9000000 is sent as 0x7fffff. Negative values from duplicates
  // are kept down to -0x800000.
  if (lost > 0x7fffff) return 0x7fffff;
  if (lost < -0x800000) return -0x800000;
  return int32_t(lost);
}
}  // namespace

ReceiverReporter::ReceiverReporter(const ChainContext& context, ReportSettings settings)
    : output_(context.output), sender_ssrc_(context.senderSSRC), ticker_(settings.interval) {}

ReceiverReporter::~ReceiverReporter() = default;

ReceiverReporter::Stream* ReceiverReporter::Find(uint32_t ssrc) {
  for (auto& s : streams_) {
    if (s->ssrc == ssrc) return s.get();
  }
  return nullptr;
}

void ReceiverReporter::BindRemoteStream(const StreamInfo& info, Time now) {
  // No feedback type is required, so every bound remote stream is reported on.
  if (Find(info.ssrc) != nullptr) return;
  streams_.push_back(std::make_unique<Stream>(Stream{info.ssrc, ReceiveStatistics(info.clockRate)}));
  ticker_.Start(now);
}

void ReceiverReporter::UnbindRemoteStream(uint32_t ssrc) {
  std::erase_if(streams_, [&](const auto& s) { return s->ssrc == ssrc; });
  if (streams_.empty()) ticker_.Stop();
}

void ReceiverReporter::OnIncomingRTP(const rtp::PacketView& packet, Time arrival) {
  if (Stream* s = Find(packet.Ssrc())) s->stats.OnPacket(packet.SequenceNumber(), packet.Timestamp(), arrival);
}

void ReceiverReporter::OnIncomingRTCP(const CompoundRTCP& rtcp, Time arrival) {
  for (const auto& sr : rtcp.senderReports) {
    if (Stream* s = Find(sr.sender_ssrc)) {
      s->lastSR = CompactNtp(sr.ntp_timestamp);
      s->lastSRArrival = arrival;
      s->haveSR = true;
    }
  }
}

void ReceiverReporter::OnTick(Time now) {
  if (!ticker_.Due(now)) return;
  report_.sender_ssrc = sender_ssrc_;
  report_.report_blocks.clear();
  size_t used = 0;
  auto flush = [&] {
    if (report_.report_blocks.empty()) return;
    buffer_.resize(used + report_.Size());
    used += report_.Serialize(std::span(buffer_).subspan(used));
    report_.report_blocks.clear();
  };
  for (auto& s : streams_) {
    // A stream gets no block until it has packets, so nothing is sent before media arrives.
    if (!s->stats.HasPackets()) continue;
    rtcp::ReportBlock b;
    b.ssrc = s->ssrc;
    // TakeFractionLost starts a new interval, so calling it anywhere else would shorten the next
    // report's interval.
    b.fraction_lost = s->stats.TakeFractionLost();
    b.cumulative_lost = ClampCumulativeLost(s->stats.CumulativeLost());
    b.extended_highest_seq = s->stats.ExtendedHighest();
    b.jitter = s->stats.Jitter();
    if (s->haveSR) {
      b.last_sr = s->lastSR;
      // DLSR is the time since that sender report arrived, in 1/65536 s. For example, 500 ms gives
      // 32768.
      b.delay_since_last_sr = ToCompactNtpDuration(now - s->lastSRArrival);
    }
    report_.report_blocks.push_back(b);
    // A full report is serialized right away and its block list cleared, so streams beyond
    // kMaxCount go into a following report.
    if (report_.report_blocks.size() == rtcp::kMaxCount) flush();
  }
  // This sends the last partial report. flush does nothing when no blocks are pending.
  flush();
  if (used > 0 && output_ != nullptr) output_->SendRTCP(std::span(buffer_).first(used));
}

}  // namespace webrtc::interceptor
