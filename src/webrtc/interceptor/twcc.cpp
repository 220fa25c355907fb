#include "webrtc/interceptor/twcc.hpp"

#include <algorithm>
#include <cstring>

#include "webrtc/rtp/byte_io.hpp"

namespace webrtc::interceptor {
namespace {
// Feedback for a gap longer than this starts at the new packets instead of listing
// thousands of lost ones.
constexpr int64_t kMaxReportedGap = 1000;
}  // namespace

TWCC::TWCC(const ChainContext& context, TWCCSettings settings)
    : output_(context.output), sender_ssrc_(context.senderSSRC), settings_(settings), ticker_(settings.interval) {
  pending_.reserve(settings_.maxPending);
}

uint8_t TWCC::FindID(const std::vector<Binding>& bindings, uint32_t ssrc) {
  for (const Binding& b : bindings) {
    if (b.ssrc == ssrc) return b.id;
  }
  return 0;
}

void TWCC::BindLocalStream(const StreamInfo& info, Time) {
  if (info.transportCCExtensionID == 0 || FindID(local_, info.ssrc) != 0) return;
  local_.push_back({info.ssrc, info.transportCCExtensionID});
}

void TWCC::UnbindLocalStream(uint32_t ssrc) {
  std::erase_if(local_, [&](const Binding& b) { return b.ssrc == ssrc; });
}

void TWCC::BindRemoteStream(const StreamInfo& info, Time now) {
  if (info.transportCCExtensionID == 0 || FindID(remote_, info.ssrc) != 0) return;
  remote_.push_back({info.ssrc, info.transportCCExtensionID});
  ticker_.Start(now);
}

void TWCC::UnbindRemoteStream(uint32_t ssrc) {
  std::erase_if(remote_, [&](const Binding& b) { return b.ssrc == ssrc; });
  if (remote_.empty()) ticker_.Stop();
}

void TWCC::OnOutgoingRTP(OutgoingRTP& packet, Time) {
  const uint8_t id = FindID(local_, packet.view.Ssrc());
  if (id == 0) return;
  if (Stamp(packet, id)) {
    ++next_seq_;
    ++counters_.stamped;
  } else {
    ++counters_.stampFailed;
  }
}

bool TWCC::Stamp(OutgoingRTP& packet, uint8_t id) {
  // Usual case: the sender reserved the element, so the number is written in place.
  if (auto at = packet.view.ExtensionOffset(id); at && packet.view.Extension(id).size() == 2) {
    rtp::WriteU16(packet.buffer.data() + *at, next_seq_);
    return true;
  }
  // Otherwise rebuild the header with the element added; the payload moves back.
  rtp::Packet rebuilt = rtp::Packet::FromView(packet.view);
  if (!rebuilt.SetTransportSequenceNumber(id, next_seq_)) return false;
  const size_t size = rebuilt.Size();
  if (size > packet.buffer.size()) return false;
  if (scratch_.size() < size) scratch_.resize(std::max<size_t>(size, 1500));
  if (rebuilt.Serialize(scratch_) != size) return false;
  std::memcpy(packet.buffer.data(), scratch_.data(), size);
  auto view = rtp::PacketView::Parse(packet.buffer.first(size));
  if (!view) return false;
  packet.size = size;
  packet.view = *view;
  return true;
}

void TWCC::OnIncomingRTP(const rtp::PacketView& packet, Time arrival) {
  const uint8_t id = FindID(remote_, packet.Ssrc());
  if (id == 0) return;
  const auto seq = packet.TransportSequenceNumber(id);
  if (!seq) return;
  const int64_t ext = unwrap_.Update(*seq);
  if (reported_any_ && ext < next_base_) {
    ++counters_.late;
    return;
  }
  if (pending_.size() >= settings_.maxPending) SendFeedback();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count();
  pending_.push_back({ext, us});
  ++counters_.recorded;
}

void TWCC::OnTick(Time now) {
  if (ticker_.Due(now) && !pending_.empty()) SendFeedback();
}

void TWCC::SendFeedback() {
  std::sort(pending_.begin(), pending_.end(), [](const Arrival& a, const Arrival& b) { return a.seq < b.seq; });
  // A duplicate (a resend, a replayed datagram) would break the builder's ordering.
  pending_.erase(std::unique(pending_.begin(), pending_.end(),
                             [](const Arrival& a, const Arrival& b) { return a.seq == b.seq; }),
                 pending_.end());
  const uint32_t media_ssrc = remote_.empty() ? 0 : remote_.front().ssrc;
  // Rebuilt only when the reported stream changes: SetBase keeps its buffers otherwise.
  if (feedback_.MediaSsrc() != media_ssrc || feedback_.SenderSsrc() != sender_ssrc_) {
    feedback_ = rtcp::TransportFeedback(sender_ssrc_, media_ssrc);
  }
  // Each message goes out on its own, so that a long one never makes an oversized datagram
  // out of a compound.
  auto flush = [&] {
    buffer_.resize(feedback_.Size());
    const size_t n = feedback_.Serialize(buffer_);
    ++counters_.feedbackSent;
    if (n > 0 && output_ != nullptr) output_->SendRTCP(std::span(buffer_).first(n));
  };
  int64_t base = pending_.front().seq;
  if (reported_any_ && base - next_base_ <= kMaxReportedGap) base = next_base_;
  feedback_.SetBase(uint16_t(base), pending_.front().us, feedback_count_++);
  for (const Arrival& a : pending_) {
    if (!feedback_.AddReceivedPacket(uint16_t(a.seq), a.us)) {
      flush();
      feedback_.SetBase(uint16_t(a.seq), a.us, feedback_count_++);
      feedback_.AddReceivedPacket(uint16_t(a.seq), a.us);
    }
  }
  flush();
  next_base_ = pending_.back().seq + 1;
  reported_any_ = true;
  pending_.clear();
}

}  // namespace webrtc::interceptor
