#pragma once
// The per-connection processing chain: stages that watch and adjust a connection's RTP and
// RTCP (key-frame requests, NACK, reports, statistics, transport-wide feedback).
//
// Threading: a Chain belongs to one connection and runs on that connection's worker thread
// only. Nothing here locks; every hook must be called from that thread.
//
// The connection drives it:
//   - BindRemoteStream / BindLocalStream when a stream's SSRC and codec are known;
//   - OnIncomingRTP after SRTP unprotect and demux, OnIncomingRTCP with the plain compound;
//   - OnOutgoingRTP on the plain packet just before protecting it (it may stamp the
//     transport-wide sequence number, so the buffer is mutable and may grow);
//   - OnTick from the worker's timer, at NextDeadline() at the latest.
// Stages answer through the OutputListener: plain RTCP to send, plain RTP to resend. The
// connection protects and sends both.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "webrtc/rtp/packet.hpp"
#include "webrtc/rtp/rtcp_header.hpp"
#include "webrtc/rtp/rtcp_nack.hpp"
#include "webrtc/rtp/rtcp_psfb.hpp"
#include "webrtc/rtp/rtcp_report.hpp"
#include "webrtc/rtp/rtcp_twcc.hpp"
#include "webrtc/sdp/codec.hpp"

namespace webrtc::interceptor {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = Clock::duration;

// One RTP stream as negotiated: enough for every stage to decide whether it applies.
struct StreamInfo {
  uint32_t ssrc = 0;
  PayloadType payloadType = 0;
  uint32_t clockRate = 0;
  MediaKind kind = MediaKind::Video;
  std::string mimeType;
  std::vector<RTCPFeedback> rtcpFeedback;  // as negotiated for this stream's codec
  uint8_t transportCCExtensionID = 0;      // 0: transport-wide sequence numbers not negotiated

  // Case-insensitive, as SDP compares feedback tokens.
  bool HasFeedback(std::string_view type, std::string_view parameter = {}) const;
};

// Implemented by the connection. Both calls hand over plain (unprotected) bytes that are
// valid only during the call; the connection protects and sends them, and logs and counts a
// failed send itself.
class OutputListener {
 public:
  virtual ~OutputListener() = default;
  virtual void SendRTCP(std::span<const uint8_t> compound) = 0;
  virtual void ResendRTP(std::span<const uint8_t> packet) = 0;
};

// One compound RTCP packet, parsed once and shown to every stage.
struct CompoundRTCP {
  std::vector<rtcp::SenderReport> senderReports;
  std::vector<rtcp::ReceiverReport> receiverReports;
  std::vector<rtcp::Nack> nacks;
  std::vector<rtcp::Pli> plis;
  std::vector<rtcp::Fir> firs;
  std::vector<rtcp::TransportFeedback> transportFeedback;
  size_t unknown = 0;     // well-formed packets of other kinds (SDES, BYE, APP, XR, ...)
  size_t invalid = 0;     // packets whose header was fine but whose body did not parse
  bool truncated = false;  // the walk stopped at a malformed header or a length past the end

  void Clear();
  bool Empty() const;
};

// Parses every packet it can; what it cannot parse is counted, never fatal.
void ParseCompound(std::span<const uint8_t> data, CompoundRTCP& out);

// An outgoing packet in the connection's scratch buffer. `buffer` is the whole scratch area
// (its capacity), the packet is its first `size` bytes. A stage that grows the packet (to
// insert an extension) updates `size` and `view`.
struct OutgoingRTP {
  std::span<uint8_t> buffer;
  size_t size = 0;
  rtp::PacketView view;

  std::span<uint8_t> Bytes() const { return buffer.first(size); }
};

// What a stage is built with, per connection.
struct ChainContext {
  OutputListener* output = nullptr;  // outlives the chain
  uint32_t senderSSRC = 0;           // sender SSRC of the RTCP this connection originates
  // Wall clock minus the monotonic clock, to turn a Time into an NTP timestamp for sender
  // reports and LSR/DLSR. Captured once so that reports stay consistent.
  std::chrono::system_clock::duration wallOffset{};

  static std::chrono::system_clock::duration WallOffsetNow();
};

// A processing stage. Every hook has a do-nothing default, so a stage overrides only what
// it needs.
class Interceptor {
 public:
  virtual ~Interceptor() = default;

  virtual void BindRemoteStream(const StreamInfo&, Time /*now*/) {}
  virtual void UnbindRemoteStream(uint32_t /*ssrc*/) {}
  virtual void BindLocalStream(const StreamInfo&, Time /*now*/) {}
  virtual void UnbindLocalStream(uint32_t /*ssrc*/) {}

  virtual void OnIncomingRTP(const rtp::PacketView&, Time /*arrival*/) {}
  virtual void OnIncomingRTCP(const CompoundRTCP&, Time /*arrival*/) {}
  virtual void OnOutgoingRTP(OutgoingRTP&, Time /*now*/) {}
  // RTCP leaving the connection, from a stage or written by the application.
  virtual void OnOutgoingRTCP(const CompoundRTCP&, Time /*now*/) {}

  virtual void OnTick(Time /*now*/) {}
  // When this stage next wants OnTick; Time::max() for never.
  virtual Time NextDeadline() const { return Time::max(); }
};

// Builds one stage for one connection.
class InterceptorFactory {
 public:
  virtual ~InterceptorFactory() = default;
  virtual base::Result<std::unique_ptr<Interceptor>> NewInterceptor(const ChainContext& context) = 0;
};

// The stages of one connection, in registration order.
class Chain {
 public:
  // `context.output` is the connection's listener; it must outlive the chain.
  explicit Chain(ChainContext context);
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // What stages are built with: the caller's context, but with an output that also shows
  // the stages' own RTCP to OnOutgoingRTCP (so statistics count what is sent).
  const ChainContext& StageContext() const { return stage_context_; }
  void Add(std::unique_ptr<Interceptor> stage);

  void BindRemoteStream(const StreamInfo& info, Time now);
  void UnbindRemoteStream(uint32_t ssrc);
  void BindLocalStream(const StreamInfo& info, Time now);
  void UnbindLocalStream(uint32_t ssrc);

  void OnIncomingRTP(const rtp::PacketView& packet, Time arrival);
  // Plain compound RTCP as received; parsed here once.
  void OnIncomingRTCP(std::span<const uint8_t> compound, Time arrival);
  // Runs the stages in reverse registration order, so that the stage nearest the wire
  // (transport-wide stamping) acts first and the stages that keep copies record what
  // actually leaves. False when `packet` does not hold a valid RTP packet (not sent then).
  bool OnOutgoingRTP(OutgoingRTP& packet, Time now);
  // RTCP that the application writes on the connection (e.g. a key-frame request): shown to
  // the stages, then sent through the output listener.
  void WriteRTCP(std::span<const uint8_t> compound, Time now);

  void OnTick(Time now);
  Time NextDeadline() const;

  // The first stage of type T, or null: how a benchmark or the connection reads statistics.
  template <class T>
  T* Find() const {
    for (const auto& s : stages_) {
      if (auto* t = dynamic_cast<T*>(s.get())) return t;
    }
    return nullptr;
  }
  size_t Size() const { return stages_.size(); }

 private:
  class Output;
  void SendRTCP(std::span<const uint8_t> compound, Time now);
  template <class F>
  void Binding(F&& bind);

  OutputListener* sink_;
  std::unique_ptr<Output> output_;
  Time now_{};  // time of the hook being run, for RTCP that stages send from it
  ChainContext stage_context_;
  std::vector<std::unique_ptr<Interceptor>> stages_;
  CompoundRTCP incoming_;  // reused between packets
  CompoundRTCP outgoing_;
};

// The stage factories of an API object, in registration order. Copies share the factories,
// which hold settings only.
class Registry {
 public:
  void Add(std::shared_ptr<InterceptorFactory> factory);
  // One chain per connection; `context.output` must be set.
  base::Result<std::unique_ptr<Chain>> Build(ChainContext context) const;
  size_t Size() const { return factories_.size(); }

 private:
  std::vector<std::shared_ptr<InterceptorFactory>> factories_;
};

}  // namespace webrtc::interceptor
