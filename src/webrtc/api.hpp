#pragma once
// What a media factory builds per request: the codec table (with its feedback and header
// extensions) and the processing chain, bound to the process's media engine. Each peer
// connection made from it takes its own copy of the table.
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
