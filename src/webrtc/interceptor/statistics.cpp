/*
 * Keeps per-SSRC counters for the connection's received and sent streams, and for the peer's
 * reports about the sent ones. Each remote stream carries a ReceiveStatistics that turns arrivals
 * into cumulative loss and jitter. Local streams count what is sent, plus the NACK, PLI and FIR
 * messages and report blocks that name them. Packets, feedback and report blocks for an SSRC that
 * is not bound are ignored. Each entry sits behind a unique_ptr, so the pointers that Inbound and
 * Outbound hand out do not move when the vectors grow.
 */
#include "webrtc/interceptor/statistics.hpp"

#include <algorithm>

#include "webrtc/interceptor/ntp.hpp"

namespace webrtc::interceptor {

StatisticsCollector::StatisticsCollector(const ChainContext& context) : wall_offset_(context.wallOffset) {}

StatisticsCollector::~StatisticsCollector() = default;

StatisticsCollector::Remote* StatisticsCollector::FindRemote(uint32_t ssrc) const {
  for (const auto& r : remote_) {
    if (r->ssrc == ssrc) return r.get();
  }
  return nullptr;
}

StatisticsCollector::Local* StatisticsCollector::FindLocal(uint32_t ssrc) const {
  for (const auto& l : local_) {
    if (l->ssrc == ssrc) return l.get();
  }
  return nullptr;
}

const InboundStats* StatisticsCollector::Inbound(uint32_t ssrc) const {
  const Remote* r = FindRemote(ssrc);
  return r ? &r->stats : nullptr;
}

const OutboundStats* StatisticsCollector::Outbound(uint32_t ssrc) const {
  const Local* l = FindLocal(ssrc);
  return l ? &l->stats : nullptr;
}

void StatisticsCollector::BindRemoteStream(const StreamInfo& info, Time) {
  if (FindRemote(info.ssrc) != nullptr) return;
  auto r = std::make_unique<Remote>(info.ssrc, ReceiveStatistics(info.clockRate));
  remote_.push_back(std::move(r));
}

void StatisticsCollector::UnbindRemoteStream(uint32_t ssrc) {
  // Erasing destroys the stats, so any pointer Inbound returned earlier for this SSRC is no longer
  // valid.
  std::erase_if(remote_, [&](const auto& r) { return r->ssrc == ssrc; });
}

void StatisticsCollector::BindLocalStream(const StreamInfo& info, Time) {
  if (FindLocal(info.ssrc) != nullptr) return;
  auto l = std::make_unique<Local>();
  l->ssrc = info.ssrc;
  local_.push_back(std::move(l));
}

void StatisticsCollector::UnbindLocalStream(uint32_t ssrc) {
  std::erase_if(local_, [&](const auto& l) { return l->ssrc == ssrc; });
}

void StatisticsCollector::OnIncomingRTP(const rtp::PacketView& packet, Time arrival) {
  Remote* r = FindRemote(packet.Ssrc());
  if (r == nullptr) return;
  r->receive.OnPacket(packet.SequenceNumber(), packet.Timestamp(), arrival);
  r->stats.packets.Add();
  r->stats.payloadBytes.Add(packet.Payload().size());
  r->stats.headerBytes.Add(packet.HeaderSize());
  // Cumulative loss can go negative when duplicates outnumber losses, so it is clamped at 0 before
  // it goes into the unsigned counter.
  r->stats.packetsLost.Set(uint64_t(std::max<int64_t>(r->receive.CumulativeLost(), 0)));
  r->stats.jitter.Set(r->receive.Jitter());
}

void StatisticsCollector::OnOutgoingRTP(OutgoingRTP& packet, Time) {
  Local* l = FindLocal(packet.view.Ssrc());
  if (l == nullptr) return;
  l->stats.packets.Add();
  l->stats.payloadBytes.Add(packet.view.Payload().size());
  l->stats.headerBytes.Add(packet.view.HeaderSize());
}

void StatisticsCollector::OnIncomingRTCP(const CompoundRTCP& rtcp, Time arrival) {
  // Counted once per compound packet, however many of its parts were bad.
  if (rtcp.truncated || rtcp.invalid > 0) malformed_rtcp_.Add();
  for (const auto& n : rtcp.nacks) {
    if (Local* l = FindLocal(n.media_ssrc)) l->stats.nacksReceived.Add();
  }
  for (const auto& p : rtcp.plis) {
    if (Local* l = FindLocal(p.media_ssrc)) l->stats.plisReceived.Add();
  }
  for (const auto& f : rtcp.firs) {
    for (const auto& e : f.entries) {
      // Each FIR entry is counted against the local stream it names, so one message can count for
      // several streams.
      if (Local* l = FindLocal(e.ssrc)) l->stats.firsReceived.Add();
    }
  }
  // Arrival time in the same compact 1/65536 s units as LSR and DLSR, so the three can be combined
  // directly.
  const uint32_t now_ntp = CompactNtp(ToNtp(arrival, wall_offset_));
  auto report = [&](const rtcp::ReportBlock& b) {
    Local* l = FindLocal(b.ssrc);
    if (l == nullptr) return;
    l->stats.remotePacketsLost.Set(uint64_t(std::max<int32_t>(b.cumulative_lost, 0)));
    l->stats.remoteFractionLost.Set(b.fraction_lost);
    l->stats.remoteJitter.Set(b.jitter);
    // A zero LSR means the peer has had no sender report from us to time against, so no RTT is
    // taken.
    if (b.last_sr == 0) return;
    // RFC 3550 6.4.1: RTT = A - LSR - DLSR in 1/65536 s. A value past half the circle means
    // a bogus LSR/DLSR (or a clock that went back): not an RTT.
    const uint32_t rtt = now_ntp - b.last_sr - b.delay_since_last_sr;
    if (rtt >= 0x80000000u) return;
    // The subtraction wraps as unsigned 32-bit arithmetic. For example, an rtt of 6554 units gives
    // 6554 * 1000000 >> 16 = 100006 µs.
    l->stats.rttMicros.Set((uint64_t(rtt) * 1000000) >> 16);
  };
  for (const auto& sr : rtcp.senderReports) {
    for (const auto& b : sr.report_blocks) report(b);
  }
  for (const auto& rr : rtcp.receiverReports) {
    for (const auto& b : rr.report_blocks) report(b);
  }
}

void StatisticsCollector::OnOutgoingRTCP(const CompoundRTCP& rtcp, Time) {
  for (const auto& n : rtcp.nacks) {
    if (Remote* r = FindRemote(n.media_ssrc)) r->stats.nacksSent.Add();
  }
  for (const auto& p : rtcp.plis) {
    if (Remote* r = FindRemote(p.media_ssrc)) r->stats.plisSent.Add();
  }
  for (const auto& f : rtcp.firs) {
    for (const auto& e : f.entries) {
      if (Remote* r = FindRemote(e.ssrc)) r->stats.firsSent.Add();
    }
  }
}

}  // namespace webrtc::interceptor
