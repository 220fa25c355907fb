#pragma once
// Periodic key-frame requests: a Picture Loss Indication for every incoming stream that
// negotiated "nack pli", once when the stream is bound and then on every interval, so that
// a viewer joining late or a decoder that lost state gets a key frame soon.
#include <vector>

#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/interceptor/ticker.hpp"

namespace webrtc::interceptor {

struct PLIGeneratorSettings {
  Duration interval = std::chrono::seconds(3);
};

class PLIGenerator final : public Interceptor {
 public:
  PLIGenerator(const ChainContext& context, PLIGeneratorSettings settings);

  void BindRemoteStream(const StreamInfo& info, Time now) override;
  void UnbindRemoteStream(uint32_t ssrc) override;
  void OnTick(Time now) override;
  Time NextDeadline() const override { return ticker_.Next(); }

 private:
  void Send(std::span<const uint32_t> ssrcs);

  OutputListener* output_;
  uint32_t sender_ssrc_;
  Ticker ticker_;
  std::vector<uint32_t> ssrcs_;
  std::vector<uint8_t> buffer_;  // reused between writes
};

}  // namespace webrtc::interceptor
