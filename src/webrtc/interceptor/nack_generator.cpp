/*
 * Asks for lost packets on incoming streams that negotiated "nack". Each bound stream gets a
 * ReceiveLog, and OnIncomingRTP fills it. When the ticker is due, OnTick collects each stream's
 * missing sequence numbers and builds one NACK packet per stream that has losses. All those
 * packets go out back to back as a single compound through the output listener. A new bind starts
 * the ticker and removing the last stream stops it.
 */
#include "webrtc/interceptor/nack_generator.hpp"

#include "webrtc/rtp/rtcp_nack.hpp"

namespace webrtc::interceptor {

NackGenerator::NackGenerator(const ChainContext& context, NackGeneratorSettings settings)
    : output_(context.output), sender_ssrc_(context.senderSSRC), settings_(settings), ticker_(settings.interval) {}

NackGenerator::~NackGenerator() = default;

void NackGenerator::BindRemoteStream(const StreamInfo& info, Time now) {
  if (!info.HasFeedback("nack")) return;
  for (const auto& s : streams_) {
    // A second bind of the same SSRC is ignored, so its receive log and request counts are kept.
    if (s->ssrc == info.ssrc) return;
  }
  streams_.push_back(std::make_unique<Stream>(Stream{info.ssrc, ReceiveLog(settings_.size)}));
  ticker_.Start(now);
}

void NackGenerator::UnbindRemoteStream(uint32_t ssrc) {
  std::erase_if(streams_, [&](const auto& s) { return s->ssrc == ssrc; });
  if (streams_.empty()) ticker_.Stop();
}

void NackGenerator::OnIncomingRTP(const rtp::PacketView& packet, Time) {
  const uint32_t ssrc = packet.Ssrc();
  for (auto& s : streams_) {
    if (s->ssrc == ssrc) {
      // Packets from SSRCs that were never bound, or that lack "nack", fall through and are
      // ignored.
      s->log.Add(packet.SequenceNumber());
      return;
    }
  }
}

void NackGenerator::OnTick(Time now) {
  if (!ticker_.Due(now)) return;
  size_t used = 0;
  for (auto& s : streams_) {
    // This is cleared per stream because each NACK carries a single media SSRC. ForEachMissing
    // counts every number it yields, so a loss stops being asked for after maxRequestsPerPacket
    // ticks.
    missing_.clear();
    s->log.ForEachMissing(settings_.maxRequestsPerPacket, settings_.skipLast,
                          [&](uint16_t seq) { missing_.push_back(seq); });
    if (missing_.empty()) continue;
    const auto nack = rtcp::Nack::FromSequenceNumbers(sender_ssrc_, s->ssrc, missing_);
    // One RTCP packet's length field holds at most 65535 words; the window is far smaller.
    buffer_.resize(used + nack.Size());
    // Serialize returns the bytes written, so packets are appended one after another. buffer_
    // keeps its capacity across ticks.
    used += nack.Serialize(std::span(buffer_).subspan(used));
    ++nacks_sent_;
  }
  // Nothing is sent on a tick where no stream had anything left to ask for.
  if (used > 0 && output_ != nullptr) output_->SendRTCP(std::span(buffer_).first(used));
}

}  // namespace webrtc::interceptor
