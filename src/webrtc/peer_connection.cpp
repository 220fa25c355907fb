/*
 * Runs the negotiation state machine of one connection on top of a ConnectionCore, which owns the
 * transport, and an Observers object shared with that core, which delivers events. The first of
 * SetRemoteDescription and CreateOffer fixes role_. The answerer then goes CreateAnswer, then
 * SetLocalDescription, which builds a TransportPlan and starts the core. The offerer goes
 * CreateOffer, then SetLocalDescription, which only starts gathering, then SetRemoteDescription of
 * the answer, which starts the core. mutex_ guards all negotiation state, and it is released
 * around core_->Prepare, Gather and Start. LocalDescription rebuilds the stored description from
 * saved options plus the core's current candidates.
 */
#include "webrtc/peer_connection.hpp"

#include <openssl/rand.h>

#include <algorithm>

#include "webrtc/sdp/parser.hpp"

namespace webrtc {
namespace {

// Draws four random bytes until the value is nonzero, so a local track never gets 0, the LocalSlot
// default.
uint32_t RandomSSRC() {
  uint32_t v = 0;
  while (v == 0) RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

// Hex-encodes `bytes` random bytes, high nibble first, giving 2*bytes characters; a byte 0xa3
// becomes "a3", and the 8 bytes used for cname_ give 16 characters.
std::string RandomToken(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

// Fails only on a null engine. The Observers post through the engine, so events reach the engine's
// control plane. The same Observers object goes to both the core and the connection, so what the
// core emits reaches the handlers the application registers here. Private is a private tag, so
// only members can call the public constructor.
base::Result<std::shared_ptr<RTCPeerConnection>> RTCPeerConnection::Create(std::shared_ptr<MediaEngine> engine,
                                                                           CodecTable codecs,
                                                                           interceptor::Registry chain,
                                                                           const Configuration& configuration) {
  if (!engine) return base::Fail("no media engine");
  auto observers = std::make_shared<Observers>(engine->Post());
  CoreConfig cc;
  cc.configuration = configuration;
  cc.localAddresses = engine->LocalAddresses();
  cc.includeLoopback = engine->IncludeLoopback();
  cc.certificate = engine->Certificate();
  cc.chain = std::move(chain);
  auto core = std::make_shared<ConnectionCore>(engine->NextWorker(), std::move(cc), observers);
  return std::make_shared<RTCPeerConnection>(Private{}, std::move(engine), std::move(codecs), std::move(core),
                                             std::move(observers));
}

// cname_ is drawn once and shared by every local track this connection describes.
RTCPeerConnection::RTCPeerConnection(Private, std::shared_ptr<MediaEngine> engine, CodecTable codecs,
                                     std::shared_ptr<ConnectionCore> core, std::shared_ptr<Observers> observers)
    : engine_(std::move(engine)),
      codecs_(std::move(codecs)),
      core_(std::move(core)),
      observers_(std::move(observers)),
      cname_(RandomToken(8)) {}

// Closes the core even when Close was never called, so the transport does not outlive the
// connection object.
RTCPeerConnection::~RTCPeerConnection() { core_->Close(); }

// Allowed until CreateOffer fixes the offerer role or CreateAnswer sets answer_; an answerer may
// still add transceivers after SetRemoteDescription.
base::Status RTCPeerConnection::AddTransceiver(MediaKind kind, Direction direction) {
  if (direction != Direction::RecvOnly) return base::Fail("only recvonly transceivers are supported");
  std::lock_guard lock(mutex_);
  if (closed_) return base::Fail("connection closed", "closed");
  if (answer_ || role_ == Role::Offerer) return base::Fail("cannot add a transceiver after negotiation");
  // Records the call order with an index into transceivers_, taken before the push, so
  // OfferedMedia can interleave transceivers and tracks as added.
  added_.push_back(Added{false, transceivers_.size()});
  transceivers_.push_back(kind);
  return {};
}

// The BindableTrack pointer is kept beside the shared_ptr for codec lookup when offering and
// planning sends. The same shared_ptr added twice is refused, and each accepted track gets its own
// random SSRC.
base::Status RTCPeerConnection::AddTrack(std::shared_ptr<TrackLocal> track) {
  auto* bindable = dynamic_cast<BindableTrack*>(track.get());
  if (bindable == nullptr) return base::Fail("track was not made by this stack");
  std::lock_guard lock(mutex_);
  if (closed_) return base::Fail("connection closed", "closed");
  if (answer_ || role_ == Role::Offerer) return base::Fail("cannot add a track after negotiation");
  for (const auto& l : locals_) {
    if (l.track == track) return base::Fail("track already added");
  }
  added_.push_back(Added{true, locals_.size()});
  locals_.push_back(LocalSlot{std::move(track), bindable, RandomSSRC()});
  return {};
}

// What the transport needs, checked up front so that a broken offer is refused here rather
// than when the answer is made.
base::Status CheckTransport(const sdp::SessionDescription& offer) {
  // Only the first non-rejected m-line is inspected for credentials and a fingerprint.
  const auto first = std::find_if(offer.media.begin(), offer.media.end(), [](const auto& m) { return !m.rejected; });
  if (first == offer.media.end()) return base::Fail("offer has no media");
  if (first->iceUfrag.empty() || first->icePwd.empty()) return base::Fail("offer has no ICE credentials");
  if (first->fingerprints.empty()) return base::Fail("offer has no DTLS fingerprint");
  return {};
}

// Parsing runs before the lock is taken. In the answerer path the transport check comes before the
// renegotiation check, so a second, broken offer reports its transport error.
base::Status RTCPeerConnection::SetRemoteDescription(const std::string& sdp) {
  auto parsed = sdp::Parse(sdp);
  if (!parsed) return std::unexpected(parsed.error());
  std::unique_lock lock(mutex_);
  if (closed_) return base::Fail("connection closed", "closed");
  if (role_ == Role::Offerer) return ApplyAnswer(*parsed, lock);
  if (auto s = CheckTransport(*parsed); !s) return s;
  if (offer_) return base::Fail("renegotiation is not supported");
  // From here CreateOffer refuses, but transceivers and tracks may still be added until
  // CreateAnswer.
  role_ = Role::Answerer;
  offer_ = std::move(*parsed);
  return {};
}

// The answer is negotiated against the saved offerOptions_, not the offer string. answerApplied_
// is set before unlocking, so a concurrent second answer is refused while Start runs. A failed
// negotiation leaves it false, so another answer can be tried.
base::Status RTCPeerConnection::ApplyAnswer(const sdp::SessionDescription& answer,
                                            std::unique_lock<std::mutex>& lock) {
  if (!localSet_) return base::Fail("the local offer must be set before the remote answer");
  if (answerApplied_) return base::Fail("renegotiation is not supported");
  auto session = sdp::NegotiateAnswer(*offerOptions_, answer, codecs_);
  if (!session) return std::unexpected(session.error());
  TransportPlan plan = MakeTransportPlan(*session);
  answerApplied_ = true;
  lock.unlock();
  return core_->Start(std::move(plan));
}

// Each offered audio/video m-line takes the first unused transceiver (if the peer sends)
// and the first unused local track (if the peer receives) of its kind; anything else is
// answered inactive, data channels are rejected.
std::vector<std::optional<sdp::MediaPlan>> RTCPeerConnection::Plans() const {
  // Returns one entry per offered m-line, in order. For example, take an offer with audio
  // sendrecv, video sendonly and audio recvonly, one audio transceiver and one audio track. The
  // first line gets both receive and send. The video line gets an empty plan. The last audio line
  // gets no send, because the only audio track is already used.
  std::vector<std::optional<sdp::MediaPlan>> plans;
  // Marks each transceiver and track once assigned, so each serves at most one m-line.
  std::vector<bool> usedReceive(transceivers_.size()), usedSend(locals_.size());
  for (const auto& m : offer_->media) {
    if (!m.kind || m.rejected || m.dataChannel) {
      // A nullopt entry keeps plans aligned index for index with offer_->media.
      plans.emplace_back();
      continue;
    }
    sdp::MediaPlan plan;
    if (Sends(m.direction)) {
      for (size_t i = 0; i < transceivers_.size(); ++i) {
        if (!usedReceive[i] && transceivers_[i] == *m.kind) {
          usedReceive[i] = true;
          plan.receive = true;
          break;
        }
      }
    }
    if (Receives(m.direction)) {
      for (size_t i = 0; i < locals_.size(); ++i) {
        const auto& l = locals_[i];
        if (usedSend[i] || l.track->Kind() != *m.kind) continue;
        usedSend[i] = true;
        plan.send = sdp::LocalTrack{*m.kind, l.ssrc, cname_, l.track->StreamID(), l.track->ID()};
        break;
      }
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

base::Result<std::string> RTCPeerConnection::CreateAnswer() {
  std::unique_lock lock(mutex_);
  if (closed_) return base::Fail("connection closed", "closed");
  if (role_ == Role::Offerer) return base::Fail("this connection offers: it takes an answer, it does not make one");
  if (!offer_) return base::Fail("no remote offer to answer");
  if (localSet_) return base::Fail("the answer is already applied");
  // When the remote side is ICE-lite, this side takes the controlling role.
  const bool controlling = offer_->iceLite;
  lock.unlock();
  auto credentials = core_->Prepare(controlling);
  if (!credentials) return std::unexpected(credentials.error());
  lock.lock();

  sdp::AnswerOptions options;
  options.iceUfrag = credentials->ufrag;
  options.icePwd = credentials->pwd;
  options.fingerprint = LocalFingerprint();
  // The first answer carries no candidates; LocalDescription adds them, and end-of-candidates,
  // from the core after SetLocalDescription.
  options.endOfCandidates = false;
  options.plans = Plans();
  auto answer = sdp::CreateAnswer(*offer_, codecs_, options);
  if (!answer) return std::unexpected(answer.error());
  // Keep the session id, so the complete description differs only by its candidates.
  options.sessionID = answer->sessionID;
  options_ = std::move(options);
  answer_ = std::move(*answer);
  return answer_->sdp;
}

// For each accepted m-line that this side sends on, with a local track and codecs, finds the slot
// by SSRC. It picks the first negotiated codec whose mime type matches the track's codec, ignoring
// case, and otherwise the line's first codec.
TransportPlan RTCPeerConnection::MakeTransportPlan(const sdp::NegotiatedSession& session) const {
  TransportPlan plan;
  plan.session = session;
  for (const auto& m : plan.session.media) {
    if (m.rejected || !m.localTrack || !Sends(m.direction) || m.codecs.empty()) continue;
    for (const auto& l : locals_) {
      if (l.ssrc != m.localTrack->ssrc) continue;
      const RTPCodecParameters* codec = &m.codecs.front();
      for (const auto& c : m.codecs) {
        if (EqualsIgnoreCase(c.capability.mimeType, l.bindable->Codec().mimeType)) {
          codec = &c;
          break;
        }
      }
      plan.sends.push_back(SendPlan{l.track, l.bindable, l.ssrc, *codec,
                                    static_cast<uint8_t>(m.extensionIDs.transportCC)});
    }
  }
  return plan;
}

// Copies the digest bytes of the engine's certificate, with its algorithm, into the SDP
// fingerprint.
sdp::Fingerprint RTCPeerConnection::LocalFingerprint() const {
  const auto& fp = engine_->Certificate()->GetFingerprint();
  return sdp::Fingerprint{fp.Algorithm(), std::vector<uint8_t>(fp.Digest().begin(), fp.Digest().end())};
}

// Walks added_ in call order. For example, AddTransceiver(video), AddTrack(audio track),
// AddTransceiver(audio) yields a video receive line, an audio line carrying the track and its
// codec mime type, then an audio receive line.
std::vector<sdp::OfferedMedia> RTCPeerConnection::OfferedMedia() const {
  std::vector<sdp::OfferedMedia> media;
  for (const Added& a : added_) {
    if (!a.track) {
      media.push_back(sdp::OfferedMedia{transceivers_[a.index], std::nullopt, {}});
      continue;
    }
    const LocalSlot& l = locals_[a.index];
    const MediaKind kind = l.track->Kind();
    media.push_back(sdp::OfferedMedia{kind, sdp::LocalTrack{kind, l.ssrc, cname_, l.track->StreamID(), l.track->ID()},
                                      l.bindable->Codec().mimeType});
  }
  return media;
}

base::Result<std::string> RTCPeerConnection::CreateOffer() {
  std::unique_lock lock(mutex_);
  if (closed_) return base::Fail("connection closed", "closed");
  if (role_ == Role::Answerer) return base::Fail("a remote offer is set: this connection answers");
  if (role_ == Role::Offerer) return base::Fail("an offer was already created");
  // The role is set before unlocking, so a concurrent CreateOffer fails with "already created"
  // instead of preparing the agent twice.
  if (added_.empty()) return base::Fail("nothing to offer: add a transceiver or a track first");
  role_ = Role::Offerer;  // also keeps a concurrent call out while the agent is prepared
  lock.unlock();
  auto credentials = core_->Prepare(true);  // the offerer controls ICE
  lock.lock();
  if (!credentials) {
    // Putting the role back to Undecided lets the caller retry CreateOffer, or take a remote offer
    // instead.
    role_ = Role::Undecided;
    return std::unexpected(credentials.error());
  }
  sdp::OfferOptions options;
  options.iceUfrag = credentials->ufrag;
  options.icePwd = credentials->pwd;
  options.fingerprint = LocalFingerprint();
  options.endOfCandidates = false;
  options.media = OfferedMedia();
  auto offer = sdp::CreateOffer(codecs_, options);
  if (!offer) {
    role_ = Role::Undecided;
    return std::unexpected(offer.error());
  }
  // Keep the session id, so the complete description differs only by its candidates.
  options.sessionID = offer->sessionID;
  offerOptions_ = std::move(options);
  localOffer_ = std::move(*offer);
  return localOffer_->sdp;
}

// The string must equal the created offer or answer exactly. localSet_ is set before unlocking, so
// a second call is refused. The offerer only starts gathering here, and its Start waits for
// ApplyAnswer. The answerer starts the core with the plan from the negotiated answer.
base::Status RTCPeerConnection::SetLocalDescription(const std::string& sdp) {
  std::unique_lock lock(mutex_);
  if (closed_) return base::Fail("connection closed", "closed");
  if (role_ == Role::Offerer) {
    if (!localOffer_) return base::Fail("no offer created");
    if (sdp != localOffer_->sdp) return base::Fail("the local description must be the created offer");
    if (localSet_) return base::Fail("local description already set");
    localSet_ = true;
    lock.unlock();
    return core_->Gather();
  }
  if (!answer_) return base::Fail("no offer or answer created");
  if (sdp != answer_->sdp) return base::Fail("the local description must be the created answer");
  if (localSet_) return base::Fail("local description already set");
  TransportPlan plan = MakeTransportPlan(answer_->negotiated);
  localSet_ = true;
  lock.unlock();
  return core_->Start(std::move(plan));
}

// An offer takes precedence over an answer. Before SetLocalDescription the first description is
// returned unchanged. After it, the description is rebuilt with the core's candidates, and the
// candidate-less text is returned if rebuilding fails. The core is queried while mutex_ is held.
std::string RTCPeerConnection::LocalDescription() const {
  std::lock_guard lock(mutex_);
  if (localOffer_) {
    if (!localSet_) return localOffer_->sdp;
    sdp::OfferOptions options = *offerOptions_;
    options.candidates = core_->LocalCandidates();
    options.endOfCandidates = core_->GatheringComplete();
    auto complete = sdp::CreateOffer(codecs_, options);
    return complete ? complete->sdp : localOffer_->sdp;
  }
  if (!answer_ || !options_) return {};
  if (!localSet_) return answer_->sdp;
  sdp::AnswerOptions options = *options_;
  options.candidates = core_->LocalCandidates();
  options.endOfCandidates = core_->GatheringComplete();
  auto complete = sdp::CreateAnswer(*offer_, codecs_, options);
  return complete ? complete->sdp : answer_->sdp;
}

// Always succeeds. Once closed_ is set, every negotiation call fails with the "closed" kind, and
// the core is closed outside the lock.
base::Status RTCPeerConnection::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  core_->Close();
  return {};
}

// Neither forwarder checks closed_; both go straight to the core.
std::vector<std::shared_ptr<TrackRemote>> RTCPeerConnection::ReceiverTracks() const { return core_->ReceiverTracks(); }

base::Status RTCPeerConnection::WriteRTCP(std::span<const uint8_t> packet) { return core_->WriteRTCP(packet); }

}  // namespace webrtc
