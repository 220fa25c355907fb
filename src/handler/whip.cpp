/*
 * Serves the publishing endpoint and runs the publisher's side of a room. A request needs a
 * publish token whose tenant and room match an existing room and that names a user. The offer is
 * then read, and a peer connection with receive-only video and audio transceivers is made and set
 * as the room's publisher; writeAnswer completes the exchange. A PublisherSession held by the
 * connection's callbacks handles state changes: a disconnect starts a recovery wait, and failed or
 * closed tears the room down. For each incoming track it makes the room's outgoing track if
 * missing, gives the room the ready callback and installs a guarded forwarding task: audio relayed
 * as RTP, video rebuilt into frames.
 */
#include "handler/whip.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>

#include "auth/auth.hpp"
#include "handler/answer.hpp"
#include "handler/handler.hpp"
#include "logging/logger.hpp"
#include "media/engine.hpp"
#include "metrics/metrics.hpp"
#include "webrtc/local_track.hpp"

namespace handler {
namespace {

// Values outside the two named kinds log as unknown.
std::string_view kindName(webrtc::MediaKind kind) {
  switch (kind) {
    case webrtc::MediaKind::Video:
      return "video";
    case webrtc::MediaKind::Audio:
      return "audio";
  }
  return "unknown";
}

// A frame goes only to a room track of its own codec: in another codec's payload format it
// would reach viewers as packets that no decoder can use.
bool sendsCodec(const webrtc::LocalSampleTrack& track, const std::string& mimeType) {
  // A room track with no send codec counts as a match. Example: a room track sending video/VP8 and
  // an incoming video/H264 give false, so that publisher's frames are not written to it.
  const webrtc::RTPCodecCapability* codec = webrtc::SendCodec(track);
  return codec == nullptr || codec->mimeType == mimeType;
}

void rejectPublish(const base::RequestContext& ctx, http::ResponseWriter& w, const std::string& roomId,
                   std::string_view reason, std::string_view body, int status) {
  logging::Warn(ctx, "stream.publish.failed", "Publish request rejected", {{"reason", reason}, {"roomId", roomId}});
  http::WriteError(w, body, status);
}

}  // namespace

// Runs on every exit from the endpoint, so each attempt is recorded once: success only if success_
// was set, failure for every earlier return.
AttemptCounter::~AttemptCounter() { metrics::IncConnectionAttempt(protocol_, success_ ? "success" : "failure"); }

// ---- forwarding guard ----

namespace {

// Shared by both guarded handlers, so a fault in either one silences both.
struct GuardState {
  base::RequestContext ctx;
  std::string roomId;
  ForwardingTask task;
  std::function<void()> unhook;
  std::atomic<bool> dead{false};

  void fault(std::string_view what) {
    // The exchange lets only the first fault log and unhook, even if both handlers throw.
    if (dead.exchange(true)) return;
    logging::Error(ctx, "stream.publish.panic", "RTP forwarding task panicked; the task was stopped",
                   base::Error(std::string(what), "panic"), {{"roomId", roomId}});
    // unhook only arranges the swap; until it takes effect, run() drops every call because dead is
    // already set.
    if (unhook) unhook();
  }
  template <class F>
  void run(F&& f) {
    // A call that races the fault may still run once; if it throws too, fault() returns at once.
    if (dead.load(std::memory_order_relaxed)) return;
    try {
      f();
    } catch (const std::exception& e) {
      fault(e.what());
    } catch (...) {
      fault("unknown exception");
    }
  }
};

}  // namespace

ForwardingTask guardForwarding(base::RequestContext ctx, std::string roomId, ForwardingTask task,
                               std::function<void()> unhook) {
  auto st = std::make_shared<GuardState>();
  st->ctx = std::move(ctx);
  st->roomId = std::move(roomId);
  st->task = std::move(task);
  st->unhook = std::move(unhook);
  // Both wrappers hold the state strongly, so it lives as long as either wrapper is held.
  return ForwardingTask{
      [st](const webrtc::rtp::PacketView& p) {
        st->run([&] {
          // A missing handler in the wrapped task is skipped rather than called.
          if (st->task.onPacket) st->task.onPacket(p);
        });
      },
      [st](const base::Error& err) {
        st->run([&] {
          if (st->task.onEnd) st->task.onEnd(err);
        });
      }};
}

// ---- audio relay ----

ForwardingTask forwardAudioRTP(base::RequestContext ctx, std::string roomId, AudioTrackGetter getTrack,
                               std::shared_ptr<webrtc::RemoteTrack> track) {
  // State shared by the two handlers, kept on the heap so it outlives this call.
  struct State {
    base::RequestContext ctx;
    std::string roomId;
    AudioTrackGetter getTrack;
    std::atomic<uint64_t> packets{0};
  };
  (void)track;  // the handlers are installed on it by the caller
  auto st = std::make_shared<State>();
  st->ctx = std::move(ctx);
  st->roomId = std::move(roomId);
  st->getTrack = std::move(getTrack);
  return ForwardingTask{
      [st](const webrtc::rtp::PacketView& p) {
        const uint64_t n = st->packets.fetch_add(1, std::memory_order_relaxed) + 1;
        // The first packet and every 300th are logged, as on the video path.
        if (n == 1 || n % 300 == 0) {
          logging::Debug(st->ctx, "stream.publish.rtp.packet", "Audio RTP packet received",
                         {{"roomId", st->roomId},
                          {"kind", "audio"},
                          {"payloadType", p.PayloadType()},
                          {"ssrc", p.Ssrc()},
                          {"sequenceNumber", p.SequenceNumber()},
                          {"rtpTimestamp", p.Timestamp()},
                          {"packetNumber", n}});
        }
        // The room's audio track is looked up for each packet. With none, the packet is dropped
        // with no log line; each failed write is logged on its own.
        std::shared_ptr<webrtc::LocalRTPTrack> local = st->getTrack();
        if (!local) return;
        if (auto w = local->WriteRTP(p); !w) {
          logging::Warn(st->ctx, "stream.publish.rtp.write_failed", "Audio RTP write error",
                        {{"roomId", st->roomId}, {"kind", "audio"}, {"reason", w.error().Message()}});
        }
      },
      [st](const base::Error& err) { rtpReadEnded(st->ctx, st->roomId, "audio", err); }};
}

// ---- publisher session ----

PublisherSession::PublisherSession(base::RequestContext ctx, std::string roomId,
                                   std::shared_ptr<room::StreamRoom> room, boost::asio::any_io_executor executor,
                                   StateReader currentState, webrtc::PostFunction post,
                                   std::chrono::steady_clock::duration recovery)
    : ctx_(std::move(ctx)),
      roomId_(std::move(roomId)),
      room_(std::move(room)),
      executor_(std::move(executor)),
      currentState_(std::move(currentState)),
      post_(std::move(post)),
      recovery_(recovery) {}

// True from a disconnect until connected, failed or closed clears the timer; firing does not clear
// it.
bool PublisherSession::RecoveryPending() const {
  std::lock_guard lk(mu_);
  return recoveryTimer_ != nullptr;
}

void PublisherSession::Teardown() {
  // Marks the room inactive and closes every viewer; the publisher connection and the room itself
  // are not touched here.
  room_->SetActive(false);
  room_->CloseAllSubscribers(roomId_);
}

void PublisherSession::HoldConnection(std::shared_ptr<void> connection) {
  std::lock_guard lk(mu_);
  // Replaces any connection held before; the session keeps it alive until failed or closed
  // releases it.
  held_ = std::move(connection);
}

void PublisherSession::OnConnectionState(webrtc::PeerConnectionState state) {
  using S = webrtc::PeerConnectionState;
  switch (state) {
    case S::Connected: {
      {
        std::lock_guard lk(mu_);
        // Cancelling makes the pending wait complete with an error code, so its handler returns
        // without checking the state.
        if (recoveryTimer_) recoveryTimer_->cancel();
        recoveryTimer_.reset();
      }
      logging::Info(ctx_, "peer.connected", "Publisher connected", {{"roomId", roomId_}, {"role", "publisher"}});
      break;
    }
    case S::Disconnected: {
      // Each disconnect starts a new timer of recovery_. Its handler captures the timer to keep it
      // alive while waiting, and holds the session weakly so a pending timer does not keep the
      // session alive.
      auto timer = std::make_shared<boost::asio::steady_timer>(executor_, recovery_);
      timer->async_wait([weak = weak_from_this(), timer](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->onRecoveryTimer();
      });
      std::lock_guard lk(mu_);
      // A timer already here is replaced without being stopped: it may still tear down.
      recoveryTimer_ = std::move(timer);
      break;
    }
    case S::Failed:
    case S::Closed: {
      std::shared_ptr<void> released;
      {
        std::lock_guard lk(mu_);
        if (recoveryTimer_) recoveryTimer_->cancel();
        recoveryTimer_.reset();
        // The held connection is taken out under the lock and released outside it.
        released = std::move(held_);
      }
      // Dropped on a later turn, never inside the connection's own callback.
      if (released) boost::asio::post(executor_, [released = std::move(released)] {});
      logging::Warn(ctx_, "peer.disconnected", "Publisher left room, tearing down subscribers",
                    {{"roomId", roomId_}, {"role", "publisher"}, {"state", webrtc::ToString(state)}});
      // Failed and closed tear down at once, with no recovery wait.
      Teardown();
      break;
    }
    default:
      break;
  }
}

void PublisherSession::onRecoveryTimer() {
  // The state is read again when the timer fires, and only a connection still disconnected, or now
  // failed, tears the room down. Example: disconnected, then connected within recovery_, leaves
  // the room as is; an empty reader reads as closed and tears nothing down.
  const auto state = currentState_ ? currentState_() : webrtc::PeerConnectionState::Closed;
  if (state != webrtc::PeerConnectionState::Disconnected && state != webrtc::PeerConnectionState::Failed) return;
  logging::Warn(ctx_, "peer.disconnected", "Publisher failed to recover, tearing down room",
                {{"roomId", roomId_}, {"role", "publisher"}});
  Teardown();
}

void PublisherSession::readyAction() {
  // The room is set active before its tracks are signalled ready; viewers wait on that signal in
  // WaitTrackReady.
  room_->SetActive(true);
  room_->SignalTrackReady();
  logging::Info(ctx_, "stream.publish.ready", "Room ready \u2014 publisher tracks settled", {{"roomId", roomId_}});
}

void PublisherSession::OnTrack(const std::shared_ptr<webrtc::RemoteTrack>& track) {
  const webrtc::MediaKind kind = track->Kind();
  logging::Info(ctx_, "stream.publish.track.received", "Publisher track received",
                {{"roomId", roomId_}, {"kind", kindName(kind)}, {"codec", track->Codec().mimeType}});

  // The check and the store are separate room operations: the first publisher to send a kind
  // makes the room's track, later ones reuse it.
  if (kind == webrtc::MediaKind::Video && !room_->GetVideoTrack()) {
    // The room's outgoing video track copies the first video publisher's codec. If it cannot be
    // made, this track gets no handlers from this code.
    auto made = webrtc::NewLocalSampleTrack(track->Codec(), "video", std::string(kMediaStreamID));
    if (!made) {
      logging::Error(ctx_, "stream.publish.track.failed", "Failed to create local video track", made.error(),
                     {{"roomId", roomId_}});
      return;
    }
    room_->SetVideoTrack(*made);
  }
  if (kind == webrtc::MediaKind::Audio && !room_->GetAudioTrack()) {
    // The audio track also takes the incoming codec; its creation returns no error to check.
    room_->SetAudioTrack(webrtc::NewLocalRTPTrack(track->Codec(), "audio", std::string(kMediaStreamID)));
  }

  // Given again for every track; the session is captured weakly so a pending callback in the room
  // does not keep it alive.
  room_->ResetTrackDebounce([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->readyAction();
  });

  // The getters hold the room weakly so forwarding does not keep it alive, and they look up the
  // track on every call, so a track set later is used from the next packet or frame.
  std::weak_ptr<room::StreamRoom> weakRoom = room_;
  ForwardingTask task;
  if (kind == webrtc::MediaKind::Audio) {
    task = forwardAudioRTP(ctx_, roomId_,
                           [weakRoom]() -> std::shared_ptr<webrtc::LocalRTPTrack> {
                             auto r = weakRoom.lock();
                             return r ? r->GetAudioTrack() : nullptr;
                           },
                           track);
  } else {
    const std::string mimeType = track->Codec().mimeType;
    // Only logged: the video getter below returns null while the codecs differ, so this
    // publisher's frames are withheld. SendCodec cannot be null in the log line, because
    // sendsCodec returned false.
    if (auto current = room_->GetVideoTrack(); current && !sendsCodec(*current, mimeType)) {
      logging::Warn(ctx_, "stream.publish.codec.mismatch", "Video codec differs from the room's video track",
                    {{"roomId", roomId_}, {"codec", mimeType}, {"trackCodec", webrtc::SendCodec(*current)->mimeType}});
    }
    task = forwardVideoSamples(ctx_, roomId_,
                               [weakRoom, mimeType]() -> std::shared_ptr<webrtc::LocalSampleTrack> {
                                 auto r = weakRoom.lock();
                                 auto t = r ? r->GetVideoTrack() : nullptr;
                                 return t && sendsCodec(*t, mimeType) ? t : nullptr;
                               },
                               track);
  }
  // After a fault the handlers are swapped for no-ops from the control plane, never from
  // inside the handler that is running.
  std::weak_ptr<webrtc::RemoteTrack> weakTrack = track;
  // With no post function, the handlers stay in place and the guard alone drops further calls.
  auto unhook = [post = post_, weakTrack] {
    if (!post) return;
    post([weakTrack] {
      // Installs a no-op packet handler and no end handler.
      if (auto t = weakTrack.lock()) t->SetPacketHandler([](const webrtc::rtp::PacketView&) {}, nullptr);
    });
  };
  auto guarded = guardForwarding(ctx_, roomId_, std::move(task), std::move(unhook));
  // Replaces whatever handlers the track had with the guarded pair.
  track->SetPacketHandler(std::move(guarded.onPacket), std::move(guarded.onEnd));
}

// ---- the endpoint ----

asio::awaitable<void> Handler::WHIP(http::ResponseWriter& w, http::Request& r) {
  // OPTIONS comes before the attempt counter, so it is never counted.
  if (r.method == "OPTIONS") {
    w.WriteHeader(200);
    co_return;
  }
  AttemptCounter attempt("whip");
  const std::string roomId = r.PathValue("roomId");

  // The token checks mirror the playback endpoint, but require type publish and a user id instead
  // of a device or group.
  auto claims = auth::ValidateToken(r.headers.Get("Authorization"));
  if (!claims) {
    rejectPublish(r.ctx, w, roomId, "invalid_token", "Unauthorized", 401);
    co_return;
  }
  const base::RequestContext ctx = auth::WithClaims(r.ctx, *claims);
  if (claims->Type != "publish") {
    rejectPublish(ctx, w, roomId, "wrong_token_type", "Unauthorized", 401);
    co_return;
  }
  std::shared_ptr<room::StreamRoom> rm = Manager->GetRoom(roomId);
  if (!rm) {
    rejectPublish(ctx, w, roomId, "room_not_found", "Room not found", 404);
    co_return;
  }
  if (claims->TenantID != rm->TenantID) {
    rejectPublish(ctx, w, roomId, "tenant_mismatch", "Forbidden", 403);
    co_return;
  }
  if (claims->RoomID != roomId) {
    rejectPublish(ctx, w, roomId, "room_id_mismatch", "Forbidden", 403);
    co_return;
  }
  if (claims->UserID.empty()) {
    rejectPublish(ctx, w, roomId, "missing_user_id", "Forbidden", 403);
    co_return;
  }

  // The body is read only after every token and room check has passed.
  auto offer = co_await r.ReadBody(kMaxOfferBody);
  if (!offer) {
    if (offer.error().Is(http::kBodyTooLarge)) {
      logging::Warn(ctx, "stream.publish.failed", "Failed to read publisher offer",
                    {{"reason", "body_too_large"}, {"roomId", roomId}});
      http::WriteError(w, "Request body too large", 413);
    } else {
      logging::Warn(ctx, "stream.publish.failed", "Failed to read publisher offer",
                    {{"reason", "read_body_failed"}, {"roomId", roomId}});
      http::WriteError(w, "Failed to read offer", 400);
    }
    co_return;
  }

  auto api = media::NewAPI(Engine);
  if (!api) {
    logging::Error(ctx, "stream.publish.failed", "Failed to build WebRTC API", api.error(), {{"roomId", roomId}});
    http::WriteError(w, api.error().Message(), 500);
    co_return;
  }
  auto made = (*api)->NewPeerConnection(PeerConfig);
  if (!made) {
    logging::Error(ctx, "stream.publish.failed", "Failed to create publisher peer connection", made.error(),
                   {{"roomId", roomId}});
    http::WriteError(w, "Failed to create peer connection", 500);
    co_return;
  }
  std::shared_ptr<webrtc::RTCPeerConnection> pc = *made;
  (void)pc->AddTransceiver(webrtc::MediaKind::Video, webrtc::Direction::RecvOnly);
  (void)pc->AddTransceiver(webrtc::MediaKind::Audio, webrtc::Direction::RecvOnly);
  // The transceiver results are ignored; the connection becomes the room's publisher before the
  // answer is written.
  rm->SetPublisher(pc);
  logging::Info(ctx, "stream.publish.started", "Publisher connection negotiating",
                {{"roomId", roomId}, {"userId", claims->UserID}});

  // The room holds the connection; its callbacks hold it weakly so that it can go away. Once
  // media flows the session holds it too, until it fails or closes.
  std::weak_ptr<webrtc::RTCPeerConnection> weak = pc;
  // Awaited on its own line: g++ 12 destroys a lambda argument twice when the same call also
  // holds a co_await; the second destruction released the lambda's weak reference again and
  // freed the connection while the room still held it.
  auto executor = co_await asio::this_coro::executor;
  // The state reader holds the connection weakly and reports closed once it is gone. A missing
  // engine gives an empty post function, which makes unhook a no-op.
  auto session = std::make_shared<PublisherSession>(
      ctx, roomId, rm, std::move(executor),
      [weak] {
        auto p = weak.lock();
        return p ? p->ConnectionState() : webrtc::PeerConnectionState::Closed;
      },
      Engine ? Engine->Post() : webrtc::PostFunction{});
  // The connection's callbacks hold the session strongly, so the session lives while they are
  // installed.
  pc->OnConnectionStateChange([session](webrtc::PeerConnectionState s) { session->OnConnectionState(s); });
  pc->OnTrack([session, weak](std::shared_ptr<webrtc::RemoteTrack> t) {
    // A connection already gone is not held, but the track is still processed.
    if (auto live = weak.lock()) session->HoldConnection(std::move(live));
    session->OnTrack(t);
  });

  // Counted as success before the answer is written, whatever writeAnswer then sends.
  attempt.Succeeded();
  co_await writeAnswer(ctx, w, pc, std::move(*offer), "/whip/" + roomId, roomId, "publisher");
}

}  // namespace handler
