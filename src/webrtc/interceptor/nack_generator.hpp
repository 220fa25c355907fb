#pragma once
// Asks the sender of each incoming stream that negotiated "nack" for the packets that did
// not arrive: generic NACKs on every interval, each loss asked for a bounded number of times.
#include <cstdint>
#include <memory>
#include <vector>

#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/interceptor/receive_log.hpp"
#include "webrtc/interceptor/ticker.hpp"

namespace webrtc::interceptor {

struct NackGeneratorSettings {
  size_t size = 512;  // receive log per stream, in packets
  Duration interval = std::chrono::milliseconds(100);
  unsigned maxRequestsPerPacket = 10;
  unsigned skipLast = 0;  // newest missing numbers left for the next round (reordering)
};

class NackGenerator final : public Interceptor {
 public:
  NackGenerator(const ChainContext& context, NackGeneratorSettings settings);
  ~NackGenerator() override;

  void BindRemoteStream(const StreamInfo& info, Time now) override;
  void UnbindRemoteStream(uint32_t ssrc) override;
  void OnIncomingRTP(const rtp::PacketView& packet, Time arrival) override;
  void OnTick(Time now) override;
  Time NextDeadline() const override { return ticker_.Next(); }

  uint64_t NacksSent() const { return nacks_sent_; }

 private:
  struct Stream {
    uint32_t ssrc;
    ReceiveLog log;
  };

  OutputListener* output_;
  uint32_t sender_ssrc_;
  NackGeneratorSettings settings_;
  Ticker ticker_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::vector<uint16_t> missing_;  // reused between ticks
  std::vector<uint8_t> buffer_;
  uint64_t nacks_sent_ = 0;
};

}  // namespace webrtc::interceptor
