#pragma once
// The offer/answer exchange shared by the publish and playback endpoints, and the observers
// that log a connection's ICE progress for its whole life.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/request_context.hpp"
#include "http/handler.hpp"
#include "webrtc/observers.hpp"
#include "webrtc/peer_connection.hpp"

namespace handler {

// How long the answer waits for candidate gathering before giving up with 504.
inline constexpr std::chrono::seconds kGatheringTimeout{30};

// Lets the "ICE connection failed" line through once per exchange.
class ICEFailureGuard {
 public:
  bool First() { return !fired_.exchange(true); }

 private:
  std::atomic<bool> fired_{false};
};

void logICEGatheringState(const base::RequestContext& ctx, const std::string& roomId, const std::string& role,
                          webrtc::ICEGatheringState state);
void logICECandidateGathered(const base::RequestContext& ctx, const std::string& roomId, const std::string& role,
                             const std::optional<webrtc::ICECandidateInfo>& candidate);
// Logs the change; true only for failed, which tells the caller to close the connection.
bool handleICEConnectionStateChange(const base::RequestContext& ctx, const std::string& roomId,
                                    const std::string& role, webrtc::ICEConnectionState state,
                                    ICEFailureGuard& guard);

// Applies the offer, waits (without holding a thread) until gathering is complete and writes
// the whole response: 201 with the answer, or a plain-text error. Closes the connection only
// when gathering times out or ICE fails.
boost::asio::awaitable<void> writeAnswer(base::RequestContext ctx, http::ResponseWriter& w,
                                         std::shared_ptr<webrtc::RTCPeerConnection> pc, std::string offer,
                                         std::string path, std::string roomId, std::string role,
                                         std::chrono::steady_clock::duration gatheringTimeout = kGatheringTimeout);

}  // namespace handler
