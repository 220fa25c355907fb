#pragma once
// Sender reports for outgoing streams (RFC 3550 6.4.1): the NTP/RTP timestamp pair that lets
// the receiver synchronise and measure round-trip time, plus packet and octet counts.
#include <cstdint>
#include <memory>
#include <vector>

#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/interceptor/receiver_report.hpp"
#include "webrtc/interceptor/ticker.hpp"

namespace webrtc::interceptor {

class SenderReporter final : public Interceptor {
 public:
  SenderReporter(const ChainContext& context, ReportSettings settings);
  ~SenderReporter() override;

  void BindLocalStream(const StreamInfo& info, Time now) override;
  void UnbindLocalStream(uint32_t ssrc) override;
  void OnOutgoingRTP(OutgoingRTP& packet, Time now) override;
  void OnTick(Time now) override;
  Time NextDeadline() const override { return ticker_.Next(); }

 private:
  struct Stream {
    uint32_t ssrc = 0;
    uint32_t clockRate = 0;
    bool sent = false;
    uint32_t lastRtpTimestamp = 0;
    Time lastSent{};
    uint32_t packets = 0;  // both wrap, as the RFC's counters do
    uint32_t octets = 0;
  };
  Stream* Find(uint32_t ssrc);

  OutputListener* output_;
  std::chrono::system_clock::duration wall_offset_;
  Ticker ticker_;
  std::vector<Stream> streams_;
  rtcp::SenderReport report_;
  std::vector<uint8_t> buffer_;
};

}  // namespace webrtc::interceptor
