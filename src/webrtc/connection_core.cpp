/*
 * Runs one peer connection's transport on its worker. Public entry points either run directly on
 * the worker or post a closure and block on a future through Call. Prepare creates the ICE agent.
 * Start builds the DTLS transport and the processing chain, passes the remote credentials and
 * candidates to the agent, and registers one receive slot per receiving m-line. Datagrams from the
 * agent are sorted into DTLS, SRTP and SRTCP; media is unprotected in place in rx_ and routed to a
 * RemoteTrack that is created on its first packet. Outgoing RTP is rewritten, protected and handed
 * to the agent, and Close posts DoClose to tear everything down.
 */
#include "webrtc/connection_core.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "webrtc/ice/candidate.hpp"
#include "webrtc/rtp/demux.hpp"
#include "webrtc/sdp/answer_writer.hpp"

namespace webrtc {
namespace {

// Any profile other than AEAD AES-128-GCM maps to AES-CM-128 with HMAC-SHA1-80.
srtp::Profile ToSRTP(dtls::SrtpProfile p) {
  return p == dtls::SrtpProfile::AeadAes128Gcm ? srtp::Profile::AeadAes128Gcm
                                               : srtp::Profile::AesCm128HmacSha1_80;
}

// Builds the stream description used both when binding local sends in BindSends and remote streams
// in NewTrack.
interceptor::StreamInfo Info(uint32_t ssrc, const RTPCodecParameters& codec, MediaKind kind, uint8_t twcc) {
  interceptor::StreamInfo info;
  info.ssrc = ssrc;
  info.payloadType = codec.payloadType;
  info.clockRate = codec.capability.clockRate;
  info.kind = kind;
  info.mimeType = codec.capability.mimeType;
  info.rtcpFeedback = codec.capability.rtcpFeedback;
  info.transportCCExtensionID = twcc;
  return info;
}

// Linear search. It returns a pointer into m.codecs, so the pointer lives only as long as m.
// nullptr means the payload type was not negotiated on this m-line.
const RTPCodecParameters* FindCodec(const sdp::NegotiatedMedia& m, uint8_t pt) {
  for (const auto& c : m.codecs) {
    if (c.payloadType == pt) return &c;
  }
  return nullptr;
}

}  // namespace

ConnectionCore::ConnectionCore(ice::Worker& worker, CoreConfig config, std::shared_ptr<Observers> observers)
    : worker_(worker), config_(std::move(config)), observers_(std::move(observers)) {}

ConnectionCore::~ConnectionCore() = default;

template <class F>
auto ConnectionCore::Call(F f) -> decltype(f()) {
  using R = decltype(f());
  // Already on the worker: run the call inline, because posting and then waiting would block the
  // worker on its own queue.
  if (worker_.IsCurrent()) return f();
  std::promise<R> promise;
  auto future = promise.get_future();
  // Capturing by reference works only because this thread blocks in future.get() until the closure
  // has run.
  if (!worker_.Post([&promise, &f] { promise.set_value(f()); })) {
    // If the post is refused, the closure never runs, so this returns an error instead of waiting
    // forever. R must be a Result or Status type that can be built from std::unexpected.
    return R(std::unexpected(base::Error("media worker stopped")));
  }
  return future.get();
}

base::Result<ice::Credentials> ConnectionCore::Prepare(bool controlling) {
  return Call([this, controlling]() -> base::Result<ice::Credentials> {
    if (closed_) return base::Fail("connection closed", "closed");
    // The agent is created only once. Later calls return the same credentials and ignore
    // `controlling`.
    if (!agent_) {
      ice::AgentConfig ac;
      ac.configuration = config_.configuration;
      ac.localAddresses = config_.localAddresses;
      ac.includeLoopback = config_.includeLoopback;
      ac.controlling = controlling;
      auto agent = ice::Agent::Create(worker_.Context(), std::move(ac), *this);
      if (!agent) return std::unexpected(agent.error());
      agent_ = std::move(*agent);
    }
    return agent_->LocalCredentials();
  });
}

base::Status ConnectionCore::Gather() {
  return Call([this]() -> base::Status {
    if (closed_) return base::Fail("connection closed", "closed");
    if (!agent_) return base::Fail("no ICE agent: create the offer first");
    return agent_->Gather();
  });
}

base::Status ConnectionCore::Start(TransportPlan plan) {
  // plan is captured by reference; Call does not return before the lambda has run or the post has
  // failed.
  return Call([this, &plan] { return StartOnWorker(std::move(plan)); });
}

base::Status ConnectionCore::StartOnWorker(TransportPlan plan) {
  if (closed_) return base::Fail("connection closed", "closed");
  if (!agent_) return base::Fail("no ICE agent: create the offer or answer first");
  // A non-null dtls_ marks that Start already ran.
  if (dtls_) return base::Fail("local description already set");
  const sdp::NegotiatedSession& s = plan.session;

  dtls::TransportConfig dc;
  // The side whose setup role is Active initiates the handshake as the DTLS client.
  dc.role = s.localSetup == sdp::SetupRole::Active ? dtls::Role::Client : dtls::Role::Server;
  dc.certificate = config_.certificate;
  // The first remote fingerprint that parses wins; it is formatted back to SDP text so that the
  // DTLS parser can read it.
  for (const auto& fp : s.remoteFingerprints) {
    if (auto parsed = dtls::Fingerprint::Parse(sdp::FormatFingerprint(fp))) {
      dc.remoteFingerprint = std::move(*parsed);
      break;
    }
  }
  // An empty digest means that no fingerprint parsed.
  if (dc.remoteFingerprint.Digest().empty()) return base::Fail("remote description has no usable DTLS fingerprint");
  dtlsClient_ = dc.role == dtls::Role::Client;
  auto transport = dtls::Transport::Create(std::move(dc), *this);
  if (!transport) return std::unexpected(transport.error());

  interceptor::ChainContext cc;
  cc.output = this;
  RAND_bytes(reinterpret_cast<unsigned char*>(&cc.senderSSRC), sizeof cc.senderSSRC);
  cc.wallOffset = interceptor::ChainContext::WallOffsetNow();
  auto chain = config_.chain.Build(cc);
  if (!chain) return std::unexpected(chain.error());

  if (auto r = agent_->SetRemoteCredentials(s.remoteIceUfrag, s.remoteIcePwd); !r) return r;
  std::vector<std::string> lines;
  for (const auto& c : s.remoteCandidates) lines.push_back(c.raw);
  // Only the candidates that SelectRemoteCandidates keeps are passed on; with none, the agent gets
  // no remote candidates here.
  const auto selected = ice::SelectRemoteCandidates(lines);
  if (!selected.empty()) {
    if (auto added = agent_->AddRemoteCandidates(selected); !added) return std::unexpected(added.error());
  }

  // Members are assigned only after every fallible step above, so a failed Start leaves dtls_
  // empty and a retry is not rejected as "already set".
  dtls_ = std::move(*transport);
  chain_ = std::move(*chain);
  sends_ = std::move(plan.sends);
  {
    // slots_ and receivers_ grow in step under the lock, because ReceiverTracks reads receivers_
    // from other threads. NewTrack relies on index i of both naming the same m-line.
    std::lock_guard lock(mutex_);
    for (const auto& m : s.media) {
      if (m.rejected || !m.kind || !Receives(m.direction)) continue;
      // The first receiving m-line with a nonzero MID extension ID sets the ID used to classify
      // packets for all slots.
      if (midExtension_ == 0) midExtension_ = static_cast<uint8_t>(m.extensionIDs.mid);
      slots_.push_back(ReceiveSlot{m.index, m, nullptr});
      receivers_.push_back(nullptr);
    }
  }
  // The client instead starts in OnConnectionState, once ICE reports Connected.
  if (!dtlsClient_) dtls_->Start();  // the server waits for the client's hello
  ticker_ = worker_.AddTicker([this] { OnTimer(); });
  // An offerer that already called Gather is not made to gather again.
  if (agent_->GetGatheringState() != ice::GatheringState::New) return {};
  return agent_->Gather();
}

ConnectionDrops ConnectionCore::Drops() {
  auto r = Call([this]() -> base::Result<ConnectionDrops> {
    ConnectionDrops d = drops_;
    if (remoteSRTP_) d.srtp = remoteSRTP_->Drops();
    return d;
  });
  // If the worker has stopped, this returns zeroed counters.
  return r ? *r : ConnectionDrops{};
}

std::string ConnectionCore::SRTPProfile() {
  auto r = Call([this]() -> base::Result<std::string> { return profile_; });
  return r ? *r : std::string();
}

std::vector<std::string> ConnectionCore::LocalCandidates() const {
  // Locked because OnLocalCandidate appends on the worker.
  std::lock_guard lock(mutex_);
  return candidates_;
}

std::vector<std::shared_ptr<TrackRemote>> ConnectionCore::ReceiverTracks() const {
  std::lock_guard lock(mutex_);
  return receivers_;
}

// ---- events from the agent --------------------------------------------------------------

void ConnectionCore::OnLocalCandidate(const ice::Candidate& candidate) {
  {
    std::lock_guard lock(mutex_);
    candidates_.push_back(candidate.sdp);
  }
  // Emitted outside the lock, so an observer may call LocalCandidates without deadlocking on the
  // non-recursive mutex.
  observers_->EmitCandidate(ICECandidateInfo{candidate.sdp, candidate.type, candidate.protocol});
}

void ConnectionCore::OnGatheringState(ice::GatheringState state) {
  if (state == ice::GatheringState::Complete) {
    // The flag is set before the null end-of-candidates event, so an observer reacting to that
    // event sees GatheringComplete() as true.
    gatheringComplete_.store(true);
    observers_->EmitCandidate(std::nullopt);
  }
  observers_->EmitGatheringState(state);
}

void ConnectionCore::OnConnectionState(ice::ConnectionState state) {
  iceState_ = state;
  observers_->EmitICEConnectionState(state);
  // The handshake starts only while DTLS is still New, so a repeated Connected state does not
  // restart it.
  if (state == ice::ConnectionState::Connected && dtls_ && dtls_->GetState() == dtls::State::New && dtlsClient_) {
    dtls_->Start();
  }
  UpdateState();
}

void ConnectionCore::OnDatagram(std::span<const uint8_t> datagram) {
  switch (rtp::Classify(datagram)) {
    case rtp::PacketKind::Dtls:
      if (dtls_) dtls_->HandleDatagram(datagram);
      break;
    case rtp::PacketKind::Rtp:
      OnSRTP(datagram);
      break;
    case rtp::PacketKind::Rtcp:
      OnSRTCP(datagram);
      break;
    case rtp::PacketKind::Stun:
      break;  // the agent consumes its own; a stray one is harmless
    default:
      ++drops_.unknownKind;
      break;
  }
}

// ---- DTLS -------------------------------------------------------------------------------

void ConnectionCore::OnDtlsSend(std::span<const uint8_t> datagram) {
  // DTLS records produced before the agent exists are dropped.
  if (agent_) agent_->Send(datagram);
}

void ConnectionCore::OnDtlsConnected(const dtls::SrtpKeys& keys) {
  const srtp::Profile profile = ToSRTP(keys.profile);
  auto local = srtp::Context::Create(profile, keys.localKey, keys.localSalt);
  auto remote = srtp::Context::Create(profile, keys.remoteKey, keys.remoteSalt);
  if (!local || !remote) {
    // Failing to build either SRTP context is handled like a failed handshake.
    OnDtlsFailed(local ? remote.error() : local.error());
    return;
  }
  localSRTP_.emplace(std::move(*local));
  remoteSRTP_.emplace(std::move(*remote));
  profile_ = std::string(dtls::ProfileName(keys.profile));
  // Set only after both contexts exist; WriteRTCP reads it from other threads.
  connected_.store(true);
  // Local tracks are bound only now, so SendRTP calls start arriving only after the send keys
  // exist.
  BindSends();
  UpdateState();
}

void ConnectionCore::OnDtlsFailed(const base::Error&) { UpdateState(); }

void ConnectionCore::OnDtlsClosed() {
  UpdateState();
  // Close posts the teardown instead of destroying DTLS from inside its own callback.
  Close();  // the peer is gone: end the tracks and release the agent
}

void ConnectionCore::BindSends() {
  const auto now = interceptor::Clock::now();
  for (const SendPlan& s : sends_) {
    if (chain_) chain_->BindLocalStream(Info(s.ssrc, s.codec, s.track->Kind(), s.transportCC), now);
    // The Binding holds a shared_ptr to this core, which keeps it alive while bound; DoClose
    // unbinds it.
    s.bindable->Receivers().Bind(Binding{shared_from_this(), &worker_, s.ssrc, s.codec.payloadType});
  }
}

// ---- receive path -----------------------------------------------------------------------

std::optional<std::span<uint8_t>> ConnectionCore::CopyForUnprotect(std::span<const uint8_t> datagram) {
  if (!remoteSRTP_) {
    ++drops_.notReady;
    return std::nullopt;
  }
  // rx_ holds 2048 bytes; a larger datagram is counted as oversized.
  if (datagram.size() > rx_.size()) {
    ++drops_.oversized;
    return std::nullopt;
  }
  // Copied because unprotection works in place and the incoming datagram is const.
  std::copy(datagram.begin(), datagram.end(), rx_.begin());
  return std::span(rx_).first(datagram.size());
}

void ConnectionCore::OnSRTP(std::span<const uint8_t> datagram) {
  auto copy = CopyForUnprotect(datagram);
  if (!copy) return;
  auto plain = remoteSRTP_->UnprotectRTP(*copy);
  if (!plain) return;  // counted by the context
  // *plain is the unprotected length, so the view excludes the authentication tag.
  auto view = rtp::PacketView::Parse(std::span(rx_).first(*plain));
  if (!view) {
    ++drops_.malformed;
    return;
  }
  Route(*view);
}

void ConnectionCore::OnSRTCP(std::span<const uint8_t> datagram) {
  auto copy = CopyForUnprotect(datagram);
  if (!copy) return;
  auto plain = remoteSRTP_->UnprotectRTCP(*copy);
  if (!plain) return;
  if (chain_) chain_->OnIncomingRTCP(std::span(rx_).first(*plain), interceptor::Clock::now());
}

void ConnectionCore::Route(const rtp::PacketView& packet) {
  const uint32_t ssrc = packet.Ssrc();
  RemoteTrack* track = nullptr;
  // Fast path: an SSRC already routed goes straight to its track.
  for (const auto& [s, t] : routes_) {
    if (s == ssrc) {
      track = t;
      break;
    }
  }
  const RTPCodecParameters* codec = nullptr;
  if (track == nullptr) {
    bool repair = false;
    // This is the first packet of an unknown SSRC, so a slot is found for it before a track is
    // made.
    ReceiveSlot* slot = Classify(packet, repair);
    if (slot == nullptr) {
      ++(repair ? drops_.repairStream : drops_.unknownStream);
      return;
    }
    codec = FindCodec(slot->media, packet.PayloadType());
    if (codec == nullptr) {
      ++drops_.unknownPayloadType;
      return;
    }
    // Each m-line gets one track; a second SSRC on it is dropped.
    if (slot->track) {
      ++drops_.ssrcMismatch;
      return;
    }
    track = NewTrack(*slot, packet, *codec);
  } else if (packet.PayloadType() != track->NegotiatedPayloadType()) {
    // Another negotiated codec of the m-line is fine; anything else is not media of ours.
    const ReceiveSlot* slot = nullptr;
    // Finds the slot that owns the routed track, so that payload types are checked against its
    // m-line.
    for (const auto& s : slots_) {
      if (s.track.get() == track) slot = &s;
    }
    if (slot == nullptr || FindCodec(slot->media, packet.PayloadType()) == nullptr) {
      ++drops_.unknownPayloadType;
      return;
    }
  }
  // The chain sees every routed packet before the track gets it.
  if (chain_) chain_->OnIncomingRTP(packet, interceptor::Clock::now());
  track->Deliver(packet);
}

// MID extension first, then the SSRCs the offer announced, then the payload type.
ConnectionCore::ReceiveSlot* ConnectionCore::Classify(const rtp::PacketView& packet, bool& repair) {
  // A MID match wins. A missing or unknown MID falls through to the SSRC lookup.
  if (midExtension_ != 0) {
    if (auto mid = packet.StringExtension(midExtension_)) {
      for (auto& s : slots_) {
        if (s.media.mid == *mid) return &s;
      }
    }
  }
  const uint32_t ssrc = packet.Ssrc();
  for (auto& s : slots_) {
    for (const auto& rs : s.media.remoteStreams) {
      if (rs.ssrc == ssrc) return &s;
      // A repair SSRC yields nullptr with repair set, so Route counts it as repairStream rather
      // than unknownStream.
      if (rs.rtxSSRC == ssrc || rs.fecSSRC == ssrc) {
        repair = true;
        return nullptr;
      }
    }
  }
  // Payload-type fallback. A matching slot without a track is preferred. For example, with two
  // video m-lines that both negotiated PT 96, where the first already has a track, the second is
  // returned. If every match has a track, the first match is returned and Route drops the packet
  // as ssrcMismatch.
  ReceiveSlot* fallback = nullptr;
  for (auto& s : slots_) {
    if (FindCodec(s.media, packet.PayloadType()) == nullptr) continue;
    if (!s.track) return &s;
    if (fallback == nullptr) fallback = &s;
  }
  return fallback;
}

RemoteTrack* ConnectionCore::NewTrack(ReceiveSlot& slot, const rtp::PacketView& packet,
                                      const RTPCodecParameters& codec) {
  // A per-SSRC msid with a non-empty stream ID overrides the m-line's msid; the last such entry
  // wins.
  sdp::Msid msid = slot.media.remoteMsid;
  for (const auto& rs : slot.media.remoteStreams) {
    if (rs.ssrc == packet.Ssrc() && !rs.msid.streamID.empty()) msid = rs.msid;
  }
  slot.track = std::make_shared<RemoteTrack>(worker_, *slot.media.kind, codec, packet.Ssrc(), slot.media.mid,
                                             msid.trackID, msid.streamID);
  // routes_ keeps a raw pointer; slot.track owns the object.
  routes_.emplace_back(packet.Ssrc(), slot.track.get());
  {
    std::lock_guard lock(mutex_);
    // The receivers_ index is found by slot address, because the two vectors are parallel.
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (&slots_[i] == &slot) receivers_[i] = slot.track;
    }
  }
  if (chain_) {
    chain_->BindRemoteStream(Info(packet.Ssrc(), codec, *slot.media.kind,
                                  static_cast<uint8_t>(slot.media.extensionIDs.transportCC)),
                             interceptor::Clock::now());
  }
  // Emitted after the route exists, so the next packet of this SSRC takes the fast path.
  observers_->EmitTrack(slot.track);
  return slot.track.get();
}

// ---- send path --------------------------------------------------------------------------

std::optional<size_t> ConnectionCore::PrepareRTP(std::span<const uint8_t> packet, uint32_t ssrc,
                                                 uint8_t payloadType, std::span<uint8_t> out) {
  // Room for SRTP overhead must remain after the plain packet. With a 2048-byte out, the packet
  // may be at most 2048 - kMaxRtpOverhead bytes.
  if (closed_ || !localSRTP_ || packet.size() + srtp::kMaxRtpOverhead > out.size()) {
    ++drops_.sendFailed;
    return std::nullopt;
  }
  std::copy(packet.begin(), packet.end(), out.begin());
  // SSRC and payload type are overwritten per receiver, so one source packet can be sent by
  // several connections, each with its own values.
  rtp::WriteSsrc(out, ssrc);
  rtp::WritePayloadType(out, payloadType);
  size_t size = packet.size();
  if (chain_) {
    // room leaves out the SRTP overhead, so the chain may grow the packet without taking the space
    // the tag needs.
    const auto room = out.first(out.size() - srtp::kMaxRtpOverhead);
    auto view = rtp::PacketView::Parse(room.first(size));
    if (!view) {
      ++drops_.sendFailed;
      return std::nullopt;
    }
    interceptor::OutgoingRTP rewritten{room, size, *view};
    if (!chain_->OnOutgoingRTP(rewritten, interceptor::Clock::now())) {
      ++drops_.sendFailed;
      return std::nullopt;
    }
    // The chain may have changed the packet's length.
    size = rewritten.size;
  }
  // Protected in place in out; the returned size includes the tag.
  const auto protectedSize = localSRTP_->ProtectRTP(out, size);
  if (!protectedSize) {
    ++drops_.sendFailed;
    return std::nullopt;
  }
  return *protectedSize;
}

bool ConnectionCore::SendRTP(std::span<const uint8_t> packet, uint32_t ssrc, uint8_t payloadType) {
  const auto size = PrepareRTP(packet, ssrc, payloadType, tx_);
  if (!size) return false;
  if (!agent_ || !agent_->Send(std::span(tx_).first(*size))) {
    ++drops_.sendFailed;
    return false;
  }
  return true;
}

// A write's packets are prepared side by side in the worker's scratch space and leave in as
// few system calls as the agent can manage: one per frame on a direct pair.
size_t ConnectionCore::SendRTPBatch(const PacketBatch& batch, uint32_t ssrc, uint8_t payloadType) {
  const std::span<uint8_t> scratch = worker_.SendScratch();
  // scratch is cut into tx_-sized slots, capped at kMaxSegments. For example, 16384 bytes of
  // scratch gives 8 slots when kMaxSegments is at least 8.
  const size_t slots = std::min(ice::BatchSender::kMaxSegments, scratch.size() / tx_.size());
  std::array<std::span<const uint8_t>, ice::BatchSender::kMaxSegments> ready;
  size_t failed = 0;
  size_t next = 0;
  while (next < batch.packets.size()) {
    size_t count = 0;
    // A packet that fails to prepare is counted and does not take a slot.
    for (; next < batch.packets.size() && count < slots; ++next) {
      const auto slot = scratch.subspan(count * tx_.size(), tx_.size());
      if (const auto size = PrepareRTP(batch.Packet(next), ssrc, payloadType, slot)) {
        ready[count++] = slot.first(*size);
      } else {
        ++failed;
      }
    }
    // If a round prepared nothing, next has still advanced, so the loop goes on to the remaining
    // packets.
    if (count == 0) continue;
    // SendBatch reports how many it accepted; the rest count both as drops and as failures.
    const size_t sent = agent_ ? agent_->SendBatch(std::span(ready).first(count)) : 0;
    drops_.sendFailed += count - sent;
    failed += count - sent;
  }
  // The number of packets in the batch that were not sent.
  return failed;
}

void ConnectionCore::ResendRTP(std::span<const uint8_t> packet) {
  // The packet has already passed through the chain, so there is no SSRC or payload-type rewrite
  // and no chain pass. When it cannot be sent, it is dropped without being counted.
  if (closed_ || !localSRTP_ || packet.size() + srtp::kMaxRtpOverhead > tx_.size()) return;
  std::copy(packet.begin(), packet.end(), tx_.begin());
  ProtectAndSendRTP(packet.size());
}

bool ConnectionCore::ProtectAndSendRTP(size_t size) {
  // Protects whatever the caller has placed in tx_, size bytes long.
  auto protectedSize = localSRTP_->ProtectRTP(tx_, size);
  if (!protectedSize || !agent_ || !agent_->Send(std::span(tx_).first(*protectedSize))) {
    ++drops_.sendFailed;
    return false;
  }
  return true;
}

void ConnectionCore::SendRTCP(std::span<const uint8_t> compound) { ProtectAndSendRTCP(compound); }

// Used both for RTCP the chain emits through SendRTCP and for WriteRTCP when there is no chain.
void ConnectionCore::ProtectAndSendRTCP(std::span<const uint8_t> plain) {
  if (closed_ || !localSRTP_ || plain.size() + srtp::kMaxRtcpOverhead > tx_.size()) {
    ++drops_.sendFailed;
    return;
  }
  std::copy(plain.begin(), plain.end(), tx_.begin());
  auto protectedSize = localSRTP_->ProtectRTCP(tx_, plain.size());
  if (!protectedSize || !agent_ || !agent_->Send(std::span(tx_).first(*protectedSize))) ++drops_.sendFailed;
}

base::Status ConnectionCore::WriteRTCP(std::span<const uint8_t> packet) {
  // closing_ rejects writes as soon as Close is called, even before DoClose has run on the worker.
  if (closing_.load()) return base::Fail("connection closed", "closed");
  if (!connected_.load()) return base::Fail("connection not established", "not_connected");
  if (packet.size() + srtp::kMaxRtcpOverhead > tx_.size()) return base::Fail("RTCP packet too large");
  // Copied because the caller's span may not outlive the posted closure.
  std::vector<uint8_t> copy(packet.begin(), packet.end());
  // The shared_ptr keeps the core alive until the closure runs, and closed_ is checked again there
  // on the worker.
  auto send = [self = shared_from_this(), copy = std::move(copy)] {
    if (self->closed_) return;
    if (self->chain_) {
      self->chain_->WriteRTCP(copy, interceptor::Clock::now());
    } else {
      self->ProtectAndSendRTCP(copy);
    }
  };
  if (!worker_.Post(std::move(send))) return base::Fail("media worker stopped", "closed");
  return {};
}

// ---- state, timer, close ----------------------------------------------------------------

void ConnectionCore::UpdateState() {
  // Before Start there is no transport, so DTLS counts as New.
  const dtls::State d = dtls_ ? dtls_->GetState() : dtls::State::New;
  const PeerConnectionState next = DeriveState(iceState_, d, closed_);
  // Observers hear only real changes of state.
  if (next == state_) return;
  state_ = next;
  observers_->EmitConnectionState(next);
}

void ConnectionCore::OnTimer() {
  if (closed_) return;
  if (dtls_) {
    // The ticker polls: a remaining time of zero or less means the DTLS retransmission is due.
    if (auto t = dtls_->NextTimeout(); t && t->count() <= 0) {
      dtls_->HandleTimeout();
      if (dtls_->GetState() == dtls::State::Failed) UpdateState();
    }
  }
  if (chain_) {
    const auto now = interceptor::Clock::now();
    // The chain is ticked only once its earliest deadline has passed.
    if (now >= chain_->NextDeadline()) chain_->OnTick(now);
  }
}

void ConnectionCore::Close() {
  // exchange makes Close run once across threads; only the first caller posts DoClose.
  if (closing_.exchange(true)) return;
  // Always through the queue: Close may be called from inside the agent's or a track's
  // callback, where the agent must not be destroyed.
  worker_.Post([self = shared_from_this()] { self->DoClose(); });
}

void ConnectionCore::DoClose() {
  if (closed_) return;
  closed_ = true;
  // Unbinding first stops further SendRTP calls from local tracks.
  for (const SendPlan& s : sends_) s.bindable->Receivers().Unbind(this);
  const base::Error end("connection closed", std::string(kEndOfStream));
  for (auto& slot : slots_) {
    // Each remote track ends with the kEndOfStream error code.
    if (slot.track) slot.track->End(end);
  }
  if (ticker_ != 0) {
    worker_.RemoveTicker(ticker_);
    ticker_ = 0;
  }
  if (dtls_) dtls_->Close();
  // The agent's closing report reaches UpdateState while closed_ is already true.
  if (agent_) agent_->Close();  // reports ICE closed through OnConnectionState
  agent_.reset();
  chain_.reset();
  // Final state with closed_ set; it is emitted only if it differs from the last one.
  UpdateState();
}

}  // namespace webrtc
