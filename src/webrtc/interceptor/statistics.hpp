#pragma once
// Per-stream statistics of one connection. Written on the connection's worker only; each
// counter is a relaxed atomic with a single writer, so a benchmark or a metrics reader on
// another thread can read it without locks or torn values.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/interceptor/receive_statistics.hpp"

namespace webrtc::interceptor {

// One writer, any number of readers.
class Counter {
 public:
  void Add(uint64_t n = 1) { v_.store(v_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  void Set(uint64_t n) { v_.store(n, std::memory_order_relaxed); }
  uint64_t Get() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

struct InboundStats {
  Counter packets;
  Counter payloadBytes;
  Counter headerBytes;
  Counter packetsLost;  // cumulative, as a receiver report would say (never below 0)
  Counter jitter;       // RTP timestamp units
  Counter nacksSent;
  Counter plisSent;
  Counter firsSent;
};

struct OutboundStats {
  Counter packets;
  Counter payloadBytes;
  Counter headerBytes;
  Counter nacksReceived;
  Counter plisReceived;
  Counter firsReceived;
  // From the peer's receiver reports.
  Counter remotePacketsLost;
  Counter remoteFractionLost;  // 1/256
  Counter remoteJitter;
  Counter rttMicros;  // 0 until a report block names one of our sender reports
};

class StatisticsCollector final : public Interceptor {
 public:
  explicit StatisticsCollector(const ChainContext& context);
  ~StatisticsCollector() override;

  void BindRemoteStream(const StreamInfo& info, Time now) override;
  void UnbindRemoteStream(uint32_t ssrc) override;
  void BindLocalStream(const StreamInfo& info, Time now) override;
  void UnbindLocalStream(uint32_t ssrc) override;
  void OnIncomingRTP(const rtp::PacketView& packet, Time arrival) override;
  void OnIncomingRTCP(const CompoundRTCP& rtcp, Time arrival) override;
  void OnOutgoingRTP(OutgoingRTP& packet, Time now) override;
  void OnOutgoingRTCP(const CompoundRTCP& rtcp, Time now) override;

  // Call on the worker; the returned object stays valid until its stream is unbound and may
  // be read from any thread.
  const InboundStats* Inbound(uint32_t ssrc) const;
  const OutboundStats* Outbound(uint32_t ssrc) const;

  uint64_t MalformedRTCP() const { return malformed_rtcp_.Get(); }

 private:
  struct Remote {
    uint32_t ssrc;
    ReceiveStatistics receive;
    InboundStats stats;
  };
  struct Local {
    uint32_t ssrc;
    OutboundStats stats;
  };
  Remote* FindRemote(uint32_t ssrc) const;
  Local* FindLocal(uint32_t ssrc) const;

  std::chrono::system_clock::duration wall_offset_;
  std::vector<std::unique_ptr<Remote>> remote_;
  std::vector<std::unique_ptr<Local>> local_;
  Counter malformed_rtcp_;
};

}  // namespace webrtc::interceptor
