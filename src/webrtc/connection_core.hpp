#pragma once
// The worker side of one peer connection: ICE agent, DTLS, SRTP, demultiplexing, routing to
// incoming tracks, sending for bound local tracks, and the processing chain. Everything here
// runs on the connection's worker except the few entry points marked "any thread", which
// hand their work over to it. Events leave through Observers.
#include <glib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/configuration.hpp"
#include "webrtc/dtls/transport.hpp"
#include "webrtc/fanout.hpp"
#include "webrtc/ice/agent.hpp"
#include "webrtc/ice/worker.hpp"
#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/local_track.hpp"
#include "webrtc/observers.hpp"
#include "webrtc/remote_track.hpp"
#include "webrtc/sdp/answer.hpp"
#include "webrtc/srtp/context.hpp"

namespace webrtc {

// Packets dropped on receipt, by reason.
struct ConnectionDrops {
  uint64_t notReady = 0;            // SRTP before the DTLS keys exist
  uint64_t unknownKind = 0;         // neither STUN, DTLS, RTP nor RTCP
  uint64_t oversized = 0;           // larger than any MTU
  srtp::DropCounters srtp;          // failed to unprotect
  uint64_t malformed = 0;           // unprotected but not a parseable RTP packet
  uint64_t unknownStream = 0;       // no m-line claims it
  uint64_t notReceiving = 0;        // for an m-line we do not receive on
  uint64_t unknownPayloadType = 0;  // a payload type the m-line did not negotiate
  uint64_t repairStream = 0;        // RTX/FEC streams, which this stack does not use
  uint64_t ssrcMismatch = 0;        // a second SSRC on an m-line that already has a track
  uint64_t sendFailed = 0;          // outgoing: protect or send failed
};

// What SetLocalDescription hands to the worker.
struct SendPlan {
  std::shared_ptr<TrackLocal> track;
  BindableTrack* bindable = nullptr;
  uint32_t ssrc = 0;
  RTPCodecParameters codec;
  uint8_t transportCC = 0;
};

struct TransportPlan {
  sdp::NegotiatedSession session;
  std::vector<SendPlan> sends;
};

struct CoreConfig {
  Configuration configuration;
  std::vector<std::string> localAddresses;
  bool includeLoopback = false;
  std::shared_ptr<const dtls::Certificate> certificate;
  interceptor::Registry chain;
};

class ConnectionCore final : public ice::AgentListener,
                             public dtls::TransportListener,
                             public interceptor::OutputListener,
                             public RTPSink,
                             public std::enable_shared_from_this<ConnectionCore> {
 public:
  ConnectionCore(ice::Worker& worker, CoreConfig config, std::shared_ptr<Observers> observers);
  ~ConnectionCore() override;

  // Any thread; they wait for the worker.
  base::Result<ice::Credentials> Prepare(bool controlling);
  // Starts gathering ahead of Start (the offerer gathers before the answer arrives).
  base::Status Gather();
  // Negotiation done: DTLS, the chain and connectivity checks; gathers unless it already does.
  base::Status Start(TransportPlan plan);
  ConnectionDrops Drops();
  std::string SRTPProfile();  // "" until DTLS has connected

  // Any thread; never waits and never delivers an event from inside.
  void Close();
  base::Status WriteRTCP(std::span<const uint8_t> packet);

  // Any thread.
  std::vector<std::string> LocalCandidates() const;
  bool GatheringComplete() const { return gatheringComplete_.load(); }
  std::vector<std::shared_ptr<TrackRemote>> ReceiverTracks() const;

  // RTPSink: worker only.
  bool SendRTP(std::span<const uint8_t> packet, uint32_t ssrc, uint8_t payloadType) override;
  size_t SendRTPBatch(const PacketBatch& batch, uint32_t ssrc, uint8_t payloadType) override;

 private:
  struct ReceiveSlot {
    size_t index = 0;
    sdp::NegotiatedMedia media;
    std::shared_ptr<RemoteTrack> track;
  };

  template <class F>
  auto Call(F f) -> decltype(f());

  // ice::AgentListener
  void OnLocalCandidate(const ice::Candidate& candidate) override;
  void OnGatheringState(ice::GatheringState state) override;
  void OnConnectionState(ice::ConnectionState state) override;
  void OnDatagram(std::span<const uint8_t> datagram) override;
  // dtls::TransportListener
  void OnDtlsSend(std::span<const uint8_t> datagram) override;
  void OnDtlsConnected(const dtls::SrtpKeys& keys) override;
  void OnDtlsFailed(const base::Error& error) override;
  void OnDtlsClosed() override;
  // interceptor::OutputListener
  void SendRTCP(std::span<const uint8_t> compound) override;
  void ResendRTP(std::span<const uint8_t> packet) override;

  base::Status StartOnWorker(TransportPlan plan);
  // The datagram copied into the receive buffer for in-place unprotection, or nothing
  // (counted) when keys are missing or it does not fit.
  std::optional<std::span<uint8_t>> CopyForUnprotect(std::span<const uint8_t> datagram);
  void OnSRTP(std::span<const uint8_t> datagram);
  void OnSRTCP(std::span<const uint8_t> datagram);
  void Route(const rtp::PacketView& packet);
  ReceiveSlot* Classify(const rtp::PacketView& packet, bool& repair);
  RemoteTrack* NewTrack(ReceiveSlot& slot, const rtp::PacketView& packet, const RTPCodecParameters& codec);
  void BindSends();
  // The packet rewritten for this receiver, through the chain and protected in `out`; its
  // size, or nothing (counted) when it cannot be sent.
  std::optional<size_t> PrepareRTP(std::span<const uint8_t> packet, uint32_t ssrc, uint8_t payloadType,
                                   std::span<uint8_t> out);
  bool ProtectAndSendRTP(size_t size);
  void ProtectAndSendRTCP(std::span<const uint8_t> plain);
  void UpdateState();
  void OnTimer();
  void DoClose();

  ice::Worker& worker_;
  CoreConfig config_;
  std::shared_ptr<Observers> observers_;

  // Worker only.
  std::unique_ptr<ice::Agent> agent_;
  std::unique_ptr<dtls::Transport> dtls_;
  std::unique_ptr<interceptor::Chain> chain_;
  std::optional<srtp::Context> localSRTP_, remoteSRTP_;
  std::vector<ReceiveSlot> slots_;
  std::vector<std::pair<uint32_t, RemoteTrack*>> routes_;  // by SSRC, owned by slots_
  std::vector<SendPlan> sends_;
  uint8_t midExtension_ = 0;
  bool dtlsClient_ = false;
  ice::Worker::TickerId ticker_ = 0;  // DTLS retransmissions and chain deadlines
  bool closed_ = false;
  ICEConnectionState iceState_ = ICEConnectionState::New;
  PeerConnectionState state_ = PeerConnectionState::New;
  ConnectionDrops drops_;
  std::string profile_;
  std::array<uint8_t, 2048> rx_{};
  std::array<uint8_t, 2048> tx_{};

  // Shared with other threads.
  mutable std::mutex mutex_;
  std::vector<std::string> candidates_;
  std::vector<std::shared_ptr<TrackRemote>> receivers_;
  std::atomic<bool> gatheringComplete_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> closing_{false};
};

}  // namespace webrtc
