#pragma once
// Transport-wide congestion control (draft-holmer-rmcat-transport-wide-cc-extensions-01).
// Sending side: every outgoing packet of the connection gets the next transport-wide
// sequence number. Receiving side: arrivals of packets that carry one are recorded and
// reported back in feedback messages on every interval.
#include <cstdint>
#include <vector>

#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/interceptor/ticker.hpp"
#include "webrtc/rtp/rtcp_twcc.hpp"
#include "webrtc/rtp/seq_num.hpp"

namespace webrtc::interceptor {

struct TWCCSettings {
  Duration interval = std::chrono::milliseconds(100);
  // Arrivals kept between two feedbacks; beyond this the oldest are reported early.
  size_t maxPending = 4096;
};

struct TWCCCounters {
  uint64_t stamped = 0;
  uint64_t stampFailed = 0;  // no room to insert the extension
  uint64_t recorded = 0;
  uint64_t late = 0;  // arrived after feedback already reported it lost
  uint64_t feedbackSent = 0;
};

class TWCC final : public Interceptor {
 public:
  TWCC(const ChainContext& context, TWCCSettings settings);

  void BindLocalStream(const StreamInfo& info, Time now) override;
  void UnbindLocalStream(uint32_t ssrc) override;
  void BindRemoteStream(const StreamInfo& info, Time now) override;
  void UnbindRemoteStream(uint32_t ssrc) override;
  void OnOutgoingRTP(OutgoingRTP& packet, Time now) override;
  void OnIncomingRTP(const rtp::PacketView& packet, Time arrival) override;
  void OnTick(Time now) override;
  Time NextDeadline() const override { return ticker_.Next(); }

  const TWCCCounters& Counters() const { return counters_; }

 private:
  struct Binding {
    uint32_t ssrc;
    uint8_t id;
  };
  struct Arrival {
    int64_t seq;  // extended
    int64_t us;
  };
  static uint8_t FindID(const std::vector<Binding>& bindings, uint32_t ssrc);
  bool Stamp(OutgoingRTP& packet, uint8_t id);
  void SendFeedback();

  OutputListener* output_;
  uint32_t sender_ssrc_;
  TWCCSettings settings_;
  Ticker ticker_;
  std::vector<Binding> local_;
  std::vector<Binding> remote_;
  uint16_t next_seq_ = 1;  // the next transport-wide number to stamp

  rtp::SeqUnwrapper unwrap_;
  std::vector<Arrival> pending_;
  bool reported_any_ = false;
  int64_t next_base_ = 0;  // first extended number the next feedback starts from
  uint8_t feedback_count_ = 0;
  rtcp::TransportFeedback feedback_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> scratch_;  // for inserting the extension into a packet
  TWCCCounters counters_;
};

}  // namespace webrtc::interceptor
