/*
 * Sends Picture Loss Indications for remote streams that negotiated "nack pli". One goes out as
 * soon as a stream is bound, then one per tracked SSRC each time the ticker is due. Each batch is
 * packed into a single compound.
 */
#include "webrtc/interceptor/pli_generator.hpp"

#include <algorithm>

#include "webrtc/rtp/rtcp_psfb.hpp"

namespace webrtc::interceptor {

PLIGenerator::PLIGenerator(const ChainContext& context, PLIGeneratorSettings settings)
    : output_(context.output), sender_ssrc_(context.senderSSRC), ticker_(settings.interval) {}

void PLIGenerator::BindRemoteStream(const StreamInfo& info, Time now) {
  if (!info.HasFeedback("nack", "pli")) return;
  // Rebinding an SSRC adds no duplicate to the list, but it still triggers an immediate PLI.
  if (std::find(ssrcs_.begin(), ssrcs_.end(), info.ssrc) == ssrcs_.end()) ssrcs_.push_back(info.ssrc);
  const uint32_t one[] = {info.ssrc};
  Send(one);
  ticker_.Start(now);
}

void PLIGenerator::UnbindRemoteStream(uint32_t ssrc) {
  std::erase(ssrcs_, ssrc);
  if (ssrcs_.empty()) ticker_.Stop();
}

void PLIGenerator::OnTick(Time now) {
  if (ticker_.Due(now) && !ssrcs_.empty()) Send(ssrcs_);
}

void PLIGenerator::Send(std::span<const uint32_t> ssrcs) {
  rtcp::Pli pli;
  pli.sender_ssrc = sender_ssrc_;
  // Every PLI has the same size, so the buffer is sized once for the whole batch before
  // serializing.
  buffer_.resize(pli.Size() * ssrcs.size());
  size_t used = 0;
  for (uint32_t ssrc : ssrcs) {
    pli.media_ssrc = ssrc;
    used += pli.Serialize(std::span(buffer_).subspan(used));
  }
  if (used > 0 && output_ != nullptr) output_->SendRTCP(std::span(buffer_).first(used));
}

}  // namespace webrtc::interceptor
