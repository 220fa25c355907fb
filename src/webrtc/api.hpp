#pragma once
// What a media factory builds per request: the codec table (with its feedback and header
// extensions) and the processing chain, bound to the process's media engine. Each peer
// connection made from it takes its own copy of the table.
//
// An answering exchange, in order:
//   auto pc = api.NewPeerConnection(config);          // pinned to one media worker
//   pc->AddTransceiver(MediaKind::Video);             // publisher side, or
//   pc->AddTrack(localTrack);                         // viewer side
//   pc->OnTrack(...); pc->OnConnectionStateChange(...);  // run on the control plane
//   pc->SetRemoteDescription(offer);
//   pc->OnGatheringComplete(done);                    // before SetLocalDescription
//   auto answer = pc->CreateAnswer();
//   pc->SetLocalDescription(*answer);                 // starts gathering
//   ... once `done` ran: pc->LocalDescription() holds every candidate.
//
// An offering exchange (a client of another server, or an edge pulling from an origin):
//   pc->AddTransceiver(MediaKind::Video) / pc->AddTrack(localTrack);  // m-lines in this order
//   pc->OnGatheringComplete(done);
//   auto offer = pc->CreateOffer();
//   pc->SetLocalDescription(*offer);                  // starts gathering
//   ... once `done` ran: send pc->LocalDescription(), then
//   pc->SetRemoteDescription(answer);                 // ICE controlling, DTLS role from the answer
#include <memory>

#include "base/error.hpp"
#include "webrtc/configuration.hpp"
#include "webrtc/engine.hpp"
#include "webrtc/interceptor/interceptor.hpp"
#include "webrtc/peer_connection.hpp"
#include "webrtc/sdp/codec.hpp"

namespace webrtc {

class API {
 public:
  API(std::shared_ptr<MediaEngine> engine, CodecTable codecs, interceptor::Registry chain = {})
      : engine_(std::move(engine)), codecs_(std::move(codecs)), chain_(std::move(chain)) {}

  base::Result<std::shared_ptr<RTCPeerConnection>> NewPeerConnection(const Configuration& configuration) const {
    return RTCPeerConnection::Create(engine_, codecs_, chain_, configuration);
  }

  const CodecTable& Codecs() const { return codecs_; }
  const interceptor::Registry& Chain() const { return chain_; }

 private:
  std::shared_ptr<MediaEngine> engine_;
  CodecTable codecs_;
  interceptor::Registry chain_;
};

}  // namespace webrtc
