/*
 * Runs the offer/answer exchange for one peer connection and logs its ICE progress. writeAnswer
 * installs the observers first, and their callbacks capture copies of the context, room and role.
 * It then sets the remote offer, creates and sets the local answer, and suspends until gathering
 * completes or the timeout passes before writing the response. The observers outlive the call: the
 * ICE state handler keeps a shared guard and closes the connection through a weak reference.
 */
#include "handler/answer.hpp"

#include "logging/logger.hpp"
#include "room/signal.hpp"

namespace handler {
namespace {

// Any other value is logged as unknown, so the field only ever takes one of these names.
std::string_view candidateType(std::string_view type) {
  if (type == "host" || type == "srflx" || type == "prflx" || type == "relay") return type;
  return "unknown";
}

std::string_view candidateProtocol(std::string_view protocol) {
  if (protocol == "udp" || protocol == "tcp") return protocol;
  return "unknown";
}

void installObservers(const base::RequestContext& ctx, const std::shared_ptr<webrtc::RTCPeerConnection>& pc, const std::string& roomId,
                      const std::string& role) {
  pc->OnICEGatheringStateChange(
      [ctx, roomId, role](webrtc::ICEGatheringState s) { logICEGatheringState(ctx, roomId, role, s); });
  pc->OnICECandidate([ctx, roomId, role](const std::optional<webrtc::ICECandidateInfo>& c) {
    logICECandidateGathered(ctx, roomId, role, c);
  });
  // Weak: the connection owns this handler.
  auto guard = std::make_shared<ICEFailureGuard>();
  std::weak_ptr<webrtc::RTCPeerConnection> weak = pc;
  pc->OnICEConnectionStateChange([ctx, roomId, role, guard, weak](webrtc::ICEConnectionState s) {
    if (!handleICEConnectionStateChange(ctx, roomId, role, s, *guard)) return;
    // Close runs only when the handler returned true and the connection still exists; its result
    // is ignored.
    if (auto p = weak.lock()) (void)p->Close();
  });
}

}  // namespace

void logICEGatheringState(const base::RequestContext& ctx, const std::string& roomId, const std::string& role,
                          webrtc::ICEGatheringState state) {
  const logging::Fields fields{{"roomId", roomId}, {"role", role}};
  switch (state) {
    case webrtc::ICEGatheringState::Gathering:
      logging::Debug(ctx, "stream.ice.gathering.started", "ICE candidate gathering started", fields);
      break;
    case webrtc::ICEGatheringState::Complete:
      logging::Debug(ctx, "stream.ice.gathering.completed", "ICE candidate gathering completed", fields);
      break;
    default:
      break;
  }
}

void logICECandidateGathered(const base::RequestContext& ctx, const std::string& roomId, const std::string& role,
                             const std::optional<webrtc::ICECandidateInfo>& candidate) {
  if (!candidate) return;  // end of candidates
  logging::Debug(ctx, "stream.ice.candidate.gathered", "ICE candidate gathered",
                 {{"roomId", roomId},
                  {"role", role},
                  {"candidateType", candidateType(candidate->type)},
                  {"protocol", candidateProtocol(candidate->protocol)}});
}

bool handleICEConnectionStateChange(const base::RequestContext& ctx, const std::string& roomId,
                                    const std::string& role, webrtc::ICEConnectionState state,
                                    ICEFailureGuard& guard) {
  using S = webrtc::ICEConnectionState;
  const logging::Fields fields{{"roomId", roomId}, {"role", role}, {"state", webrtc::ice::ToString(state)}};
  // Checking, connected, completed and closed log at INFO, and disconnected logs at WARN. Failed
  // logs at WARN and returns true; any other state logs nothing and returns false.
  switch (state) {
    case S::Checking:
    case S::Connected:
    case S::Completed:
    case S::Closed:
      logging::Info(ctx, "stream.ice.state.changed", "ICE connection state changed", fields);
      return false;
    case S::Disconnected:
      logging::Warn(ctx, "stream.ice.state.changed", "ICE connection state changed", fields);
      return false;
    case S::Failed:
      logging::Warn(ctx, "stream.ice.state.changed", "ICE connection state changed", fields);
      // Every Failed change logs the state line, but the guard's atomic exchange lets exactly one
      // caller see true and write the failure line.
      if (guard.First()) {
        logging::Warn(ctx, "stream.ice.failed", "ICE connection failed",
                      {{"roomId", roomId}, {"role", role}, {"state", "failed"}});
      }
      return true;
    default:
      return false;
  }
}

boost::asio::awaitable<void> writeAnswer(base::RequestContext ctx, http::ResponseWriter& w,
                                         std::shared_ptr<webrtc::RTCPeerConnection> pc, std::string offer,
                                         std::string path, std::string roomId, std::string role,
                                         std::chrono::steady_clock::duration gatheringTimeout) {
  installObservers(ctx, pc, roomId, role);

  // A rejected offer answers 400 with only a reason field, while failures creating or setting the
  // answer answer 500 with the error attached.
  if (auto st = pc->SetRemoteDescription(offer); !st) {
    logging::Warn(ctx, "stream.negotiation.failed", "Failed to set remote description",
                  {{"path", path}, {"reason", "invalid_offer"}});
    http::WriteError(w, "Failed to set remote description", 400);
    co_return;
  }
  // Registered before gathering can start, so its completion cannot be missed.
  auto gathered = std::make_shared<room::Signal>();
  pc->OnGatheringComplete([gathered] { gathered->Fire(); });

  auto answer = pc->CreateAnswer();
  if (!answer) {
    logging::Error(ctx, "stream.negotiation.failed", "Failed to create answer", answer.error(), {{"path", path}});
    http::WriteError(w, "Failed to create answer", 500);
    co_return;
  }
  if (auto st = pc->SetLocalDescription(*answer); !st) {
    logging::Error(ctx, "stream.negotiation.failed", "Failed to set local description", st.error(),
                   {{"path", path}});
    http::WriteError(w, "Failed to set local description", 500);
    co_return;
  }

  // A suspended coroutine with one timer: no thread is held while gathering runs.
  if (!co_await gathered->Wait(gatheringTimeout)) {
    // A false result from Wait is treated as a timeout: the connection is closed here because no
    // answer will be sent for it.
    logging::Warn(ctx, "stream.negotiation.failed", "ICE gathering timed out",
                  {{"path", path}, {"reason", "ice_gathering_timeout"}});
    (void)pc->Close();
    http::WriteError(w, "ICE gathering timed out", 504);
    co_return;
  }
  // The body is read from LocalDescription after gathering rather than from answer, so it is the
  // description as it stands once gathering is done.
  w.Header().Set("Location", path);
  w.Header().Set("Content-Type", "application/sdp");
  w.WriteHeader(201);
  w.Write(pc->LocalDescription());
}

}  // namespace handler
