#pragma once
// Receiver reports for incoming streams (RFC 3550 6.4.2): loss, extended highest sequence
// number, jitter, and LSR/DLSR taken from the sender reports received on each stream.
#include <cstdint>
#include <memory>
#include <vector>

#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/interceptor/receive_statistics.hpp"
#include "webrtc/interceptor/ticker.hpp"

namespace webrtc::interceptor {

struct ReportSettings {
  Duration interval = std::chrono::seconds(1);
};

class ReceiverReporter final : public Interceptor {
 public:
  ReceiverReporter(const ChainContext& context, ReportSettings settings);
  ~ReceiverReporter() override;

  void BindRemoteStream(const StreamInfo& info, Time now) override;
  void UnbindRemoteStream(uint32_t ssrc) override;
  void OnIncomingRTP(const rtp::PacketView& packet, Time arrival) override;
  void OnIncomingRTCP(const CompoundRTCP& rtcp, Time arrival) override;
  void OnTick(Time now) override;
  Time NextDeadline() const override { return ticker_.Next(); }

 private:
  struct Stream {
    uint32_t ssrc;
    ReceiveStatistics stats;
    uint32_t lastSR = 0;  // middle 32 bits of the last sender report's NTP time
    Time lastSRArrival{};
    bool haveSR = false;
  };
  Stream* Find(uint32_t ssrc);

  OutputListener* output_;
  uint32_t sender_ssrc_;
  Ticker ticker_;
  std::vector<std::unique_ptr<Stream>> streams_;
  rtcp::ReceiverReport report_;  // reused between ticks
  std::vector<uint8_t> buffer_;
};

}  // namespace webrtc::interceptor
