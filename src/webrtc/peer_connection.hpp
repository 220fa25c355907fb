#pragma once
// A peer connection of this stack: receive-only transceivers for what the peer sends, local
// tracks for what it receives, non-trickle negotiation (the local description is read once
// gathering is complete). It answers a remote offer, or offers itself: the first of
// SetRemoteDescription and CreateOffer fixes the role. Callable from any thread; events are
// delivered on the control plane of the engine, in order, never from inside a call into the
// connection.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/configuration.hpp"
#include "webrtc/connection_core.hpp"
#include "webrtc/engine.hpp"
#include "webrtc/observers.hpp"
#include "webrtc/peer.hpp"
#include "webrtc/sdp/answer.hpp"
#include "webrtc/sdp/codec.hpp"
#include "webrtc/sdp/offer.hpp"
#include "webrtc/state.hpp"

namespace webrtc {

class RTCPeerConnection final : public PeerConnection {
  struct Private {};

 public:
  RTCPeerConnection(Private, std::shared_ptr<MediaEngine> engine, CodecTable codecs,
                    std::shared_ptr<ConnectionCore> core, std::shared_ptr<Observers> observers);
  static base::Result<std::shared_ptr<RTCPeerConnection>> Create(std::shared_ptr<MediaEngine> engine,
                                                                 CodecTable codecs,
                                                                 interceptor::Registry chain,
                                                                 const Configuration& configuration);
  ~RTCPeerConnection() override;  // closes

  // Only receive-only transceivers. When offering, each becomes a recvonly m-line.
  base::Status AddTransceiver(MediaKind kind, Direction direction = Direction::RecvOnly);
  // The track must come from this stack (NewLocalRTPTrack, NewLocalSampleTrack). When
  // offering, each becomes a sendonly m-line, after or between transceivers in call order.
  base::Status AddTrack(std::shared_ptr<TrackLocal> track);

  // Offerer role: one BUNDLEd m-line per transceiver and track, in the order added. Once only.
  base::Result<std::string> CreateOffer();
  // The offer (offerer) or the answer (answerer) this connection created; starts gathering.
  base::Status SetLocalDescription(const std::string& sdp);
  // Answerer role: the remote offer. Offerer role (after SetLocalDescription of the offer):
  // the remote answer, which completes negotiation and starts connectivity checks.
  base::Status SetRemoteDescription(const std::string& sdp);
  base::Result<std::string> CreateAnswer();
  // The local offer or answer with every candidate gathered so far; a=end-of-candidates once
  // complete. Empty before CreateOffer or CreateAnswer.
  std::string LocalDescription() const;

  void OnTrack(Observers::TrackHandler h) { observers_->OnTrack(std::move(h)); }
  void OnConnectionStateChange(Observers::StateHandler h) { observers_->OnConnectionStateChange(std::move(h)); }
  void OnICEConnectionStateChange(Observers::ICEStateHandler h) {
    observers_->OnICEConnectionStateChange(std::move(h));
  }
  void OnICEGatheringStateChange(Observers::GatheringHandler h) {
    observers_->OnICEGatheringStateChange(std::move(h));
  }
  void OnICECandidate(Observers::CandidateHandler h) { observers_->OnICECandidate(std::move(h)); }
  // Runs `done` once on the control plane when gathering is complete.
  void OnGatheringComplete(std::function<void()> done) { observers_->OnGatheringComplete(std::move(done)); }

  PeerConnectionState ConnectionState() const { return observers_->ConnectionState(); }
  ICEConnectionState ICEState() const { return observers_->ICEState(); }
  // "SRTP_AEAD_AES_128_GCM" or "SRTP_AES128_CM_SHA1_80" once DTLS has connected.
  std::string SRTPProfile() const { return core_->SRTPProfile(); }
  ConnectionDrops Drops() const { return core_->Drops(); }

  // PeerConnection
  base::Status Close() override;
  std::vector<std::shared_ptr<TrackRemote>> ReceiverTracks() const override;
  base::Status WriteRTCP(std::span<const uint8_t> packet) override;

 private:
  enum class Role { Undecided, Answerer, Offerer };
  struct LocalSlot {
    std::shared_ptr<TrackLocal> track;
    BindableTrack* bindable = nullptr;
    uint32_t ssrc = 0;
  };
  // What was added, in call order: a transceiver or a local track, by index.
  struct Added {
    bool track = false;
    size_t index = 0;
  };
  std::vector<std::optional<sdp::MediaPlan>> Plans() const;
  std::vector<sdp::OfferedMedia> OfferedMedia() const;
  TransportPlan MakeTransportPlan(const sdp::NegotiatedSession& session) const;
  sdp::Fingerprint LocalFingerprint() const;
  base::Status ApplyAnswer(const sdp::SessionDescription& answer, std::unique_lock<std::mutex>& lock);

  std::shared_ptr<MediaEngine> engine_;
  const CodecTable codecs_;
  std::shared_ptr<ConnectionCore> core_;
  std::shared_ptr<Observers> observers_;
  const std::string cname_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  Role role_ = Role::Undecided;
  std::vector<MediaKind> transceivers_;
  std::vector<LocalSlot> locals_;
  std::vector<Added> added_;
  bool localSet_ = false;
  // Answerer.
  std::optional<sdp::SessionDescription> offer_;
  std::optional<sdp::AnswerOptions> options_;
  std::optional<sdp::Answer> answer_;
  // Offerer.
  std::optional<sdp::OfferOptions> offerOptions_;
  std::optional<sdp::Offer> localOffer_;
  bool answerApplied_ = false;
};

}  // namespace webrtc
