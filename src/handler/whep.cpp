/*
 * Serves the playback endpoint and reacts to each viewer's connection. A request needs a playback
 * token whose tenant and room match an existing room and that names a device or a group; each
 * failed check logs a reason and answers 401, 403 or 404. If the room has no active publisher, the
 * viewer waits up to kPublisherWait, then gets 504. The viewer then gets a fresh peer connection
 * with the room's current video and audio tracks, registered under a new subscriber id.
 * writeAnswer completes the exchange, and a viewer whose answer was not 201 is removed.
 * onSubscriberState then asks for a key frame on connect and removes the viewer when its
 * connection ends.
 */
#include "handler/whep.hpp"

#include "auth/auth.hpp"
#include "base/uuid.hpp"
#include "handler/answer.hpp"
#include "handler/handler.hpp"
#include "handler/whip.hpp"
#include "logging/logger.hpp"
#include "media/engine.hpp"

namespace handler {
namespace {

// The reason goes only to the log; the client sees just the body and status.
void rejectSubscribe(const base::RequestContext& ctx, http::ResponseWriter& w, const std::string& roomId,
                     std::string_view reason, std::string_view body, int status) {
  logging::Warn(ctx, "stream.subscribe.failed", "Subscribe request rejected",
                {{"reason", reason}, {"roomId", roomId}});
  http::WriteError(w, body, status);
}

}  // namespace

void onSubscriberState(const base::RequestContext& ctx, room::StreamRoom& room, const std::string& roomId,
                       const std::string& subscriberId, webrtc::PeerConnectionState state) {
  using S = webrtc::PeerConnectionState;
  // Only connected and the three ending states act; every other state is ignored.
  switch (state) {
    case S::Connected:
      logging::Info(ctx, "peer.connected", "Subscriber connected",
                    {{"roomId", roomId}, {"role", "subscriber"}, {"subscriberId", subscriberId}});
      // Asks the room for a key frame aimed at this subscriber once the connection is up.
      room.DispatchKeyFrame(ctx, subscriberId);
      break;
    case S::Disconnected:
    case S::Failed:
    case S::Closed:
      // No grace period: a viewer that drops reconnects with a new request.
      room.RemoveSubscriber(subscriberId);
      logging::Info(ctx, "peer.disconnected", "Subscriber left room",
                    {{"roomId", roomId},
                     {"role", "subscriber"},
                     {"subscriberId", subscriberId},
                     {"state", webrtc::ToString(state)}});
      break;
    default:
      break;
  }
}

// Builds the viewer's connection with the room's tracks, registers it under subscriberId and
// installs its state callback; on failure writes the answer and returns null.
static std::shared_ptr<webrtc::RTCPeerConnection> setupViewer(const Handler& h, const base::RequestContext& ctx,
                                                       http::ResponseWriter& w,
                                                       const std::shared_ptr<room::StreamRoom>& rm,
                                                       const std::string& roomId, const std::string& subscriberId) {
  // Each viewer gets its own API object built over the shared engine.
  auto api = media::NewAPI(h.Engine);
  if (!api) {
    logging::Error(ctx, "stream.subscribe.failed", "Failed to build WebRTC API", api.error(), {{"roomId", roomId}});
    http::WriteError(w, api.error().Message(), 500);
    return nullptr;
  }
  auto made = (*api)->NewPeerConnection(h.PeerConfig);
  if (!made) {
    logging::Error(ctx, "stream.subscribe.failed", "Failed to create subscriber peer connection", made.error(),
                   {{"roomId", roomId}});
    http::WriteError(w, "Failed to create peer connection", 500);
    return nullptr;
  }
  std::shared_ptr<webrtc::RTCPeerConnection> pc = *made;
  // The room's tracks are read only here, so this code adds no track the room gains later; a room
  // with neither track still yields a connection.
  auto [video, audio] = rm->GetTracks();
  if (video) {
    if (auto st = pc->AddTrack(video); !st) {
      logging::Error(ctx, "stream.subscribe.failed", "Failed to add video track", st.error(), {{"roomId", roomId}});
      (void)pc->Close();  // registered nowhere: release it now
      http::WriteError(w, "Failed to add video track", 500);
      return nullptr;
    }
  }
  if (audio) {
    if (auto st = pc->AddTrack(audio); !st) {
      logging::Error(ctx, "stream.subscribe.failed", "Failed to add audio track", st.error(), {{"roomId", roomId}});
      (void)pc->Close();
      http::WriteError(w, "Failed to add audio track", 500);
      return nullptr;
    }
  }

  // Registered before the state callback is installed and before the answer is written; the
  // endpoint removes it again if the answer fails.
  rm->AddSubscriber(subscriberId, pc);
  logging::Info(ctx, "stream.subscribe.started", "Subscriber joined room",
                {{"roomId", roomId},
                 {"subscriberId", subscriberId},
                 {"hasVideo", video != nullptr},
                 {"hasAudio", audio != nullptr},
                 {"subscriberCount", rm->GetSubscriberCount()}});
  // The room holds the connection and the connection this callback; the cycle ends when the
  // connection closes and drops its handlers.
  pc->OnConnectionStateChange([ctx, rm, roomId, subscriberId](webrtc::PeerConnectionState s) {
    // Captures copies of the context and ids plus a strong room reference, so the room lives at
    // least as long as this handler.
    onSubscriberState(ctx, *rm, roomId, subscriberId, s);
  });

  return pc;
}

asio::awaitable<void> Handler::WHEP(http::ResponseWriter& w, http::Request& r) {
  // OPTIONS is answered before any check and is not counted as an attempt.
  if (r.method == "OPTIONS") {
    w.WriteHeader(200);
    co_return;
  }
  // Its destructor records failure on every return below unless success is marked first.
  AttemptCounter attempt("whep");
  const std::string roomId = r.PathValue("roomId");

  auto claims = auth::ValidateToken(r.headers.Get("Authorization"));
  if (!claims) {
    // No claims exist yet, so this rejection logs with the request's own context.
    rejectSubscribe(r.ctx, w, roomId, "invalid_token", "Unauthorized", 401);
    co_return;
  }
  // Later log lines carry the token's claims.
  const base::RequestContext ctx = auth::WithClaims(r.ctx, *claims);
  if (claims->Type != "playback") {
    rejectSubscribe(ctx, w, roomId, "wrong_token_type", "Unauthorized", 401);
    co_return;
  }
  // The room lookup comes before the tenant and room checks. Example: a token for room a sent to a
  // missing room b gets 404, not 403.
  std::shared_ptr<room::StreamRoom> rm = Manager->GetRoom(roomId);
  if (!rm) {
    rejectSubscribe(ctx, w, roomId, "room_not_found", "Room not found", 404);
    co_return;
  }
  if (claims->TenantID != rm->TenantID) {
    rejectSubscribe(ctx, w, roomId, "tenant_mismatch", "Forbidden", 403);
    co_return;
  }
  if (claims->RoomID != roomId) {
    rejectSubscribe(ctx, w, roomId, "room_id_mismatch", "Forbidden", 403);
    co_return;
  }
  // Either identifier is enough; only a token lacking both is refused.
  if (claims->DeviceID.empty() && claims->GroupID.empty()) {
    rejectSubscribe(ctx, w, roomId, "missing_device_or_group_id", "Forbidden", 403);
    co_return;
  }

  // An active room skips the wait entirely.
  if (!rm->GetIsActive()) {
    // A suspended coroutine and one timer: waiting viewers hold no thread.
    if (!co_await rm->WaitTrackReady(kPublisherWait)) {
      logging::Warn(ctx, "stream.subscribe.failed", "Timed out waiting for publisher",
                    {{"reason", "publisher_timeout"}, {"roomId", roomId}});
      http::WriteError(w, "Stream not ready: timed out waiting for publisher", 504);
      co_return;
    }
    logging::Debug(ctx, "stream.subscribe.waiting.ready", "Publisher tracks ready, proceeding", {{"roomId", roomId}});
  }

  // The body is read only after the wait has ended.
  auto offer = co_await r.ReadBody(kMaxOfferBody);
  if (!offer) {
    if (offer.error().Is(http::kBodyTooLarge)) {
      logging::Warn(ctx, "stream.subscribe.failed", "Failed to read subscriber offer",
                    {{"reason", "body_too_large"}, {"roomId", roomId}});
      http::WriteError(w, "Request body too large", 413);
    } else {
      logging::Warn(ctx, "stream.subscribe.failed", "Failed to read subscriber offer",
                    {{"reason", "read_body_failed"}, {"roomId", roomId}});
      http::WriteError(w, "Failed to read offer", 400);
    }
    co_return;
  }

  // A fresh id per request, so a reconnecting viewer joins as a new subscriber.
  const std::string subscriberId = base::NewUUIDv4();
  std::shared_ptr<webrtc::RTCPeerConnection> pc = setupViewer(*this, ctx, w, rm, roomId, subscriberId);
  if (!pc) co_return;

  // Counted as success once the connection is built, whatever writeAnswer then sends; if its
  // status is not 201, the subscriber is removed straight afterwards.
  attempt.Succeeded();
  co_await writeAnswer(ctx, w, pc, std::move(*offer), "/whep/" + roomId, roomId, "subscriber");
  // A viewer whose exchange failed would never connect: withdraw it rather than keep it
  // until the publisher leaves.
  if (w.Status() != 201) rm->RemoveSubscriber(subscriberId);
}

}  // namespace handler
