#pragma once
// What both interop harnesses share: their output lines and the codec table they negotiate.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc/api.hpp"
#include "webrtc/engine.hpp"
#include "webrtc/interceptor/default_chain.hpp"
#include "webrtc/sdp/codec.hpp"

namespace harness {

// One line to stdout, whole, from any thread.
inline void Say(const std::string& line) {
  static std::mutex outMutex;
  std::lock_guard lock(outMutex);
  std::cout << line << std::endl;
}

inline webrtc::CodecTable Codecs() {
  using namespace webrtc;
  CodecTable t;
  const std::vector<RTCPFeedback> fb{{"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}};
  (void)t.RegisterCodec({{"video/H264", 90000, 0, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", fb}, 96},
                        MediaKind::Video);
  (void)t.RegisterCodec({{"video/VP8", 90000, 0, "", fb}, 98}, MediaKind::Video);
  (void)t.RegisterCodec({{"audio/opus", 48000, 2, "", {}}, 111}, MediaKind::Audio);
  return t;
}

// Media workers on loopback posting their events to `io`, with the codec table and the
// service's processing chain (PLI every 3 s, NACK, reports, TWCC).
inline base::Result<webrtc::API> LoopbackAPI(boost::asio::io_context& io, int workers) {
  webrtc::EngineConfig ec;
  ec.workers = workers;
  ec.localAddresses = {"127.0.0.1"};
  ec.includeLoopback = true;
  ec.post = [&io](std::function<void()> fn) { boost::asio::post(io, std::move(fn)); };
  auto engine = webrtc::MediaEngine::Create(std::move(ec));
  if (!engine) return std::unexpected(engine.error());
  webrtc::CodecTable table = Codecs();
  auto chain = webrtc::interceptor::DefaultChain(table);
  if (!chain) return std::unexpected(chain.error());
  return webrtc::API(*engine, std::move(table), std::move(*chain));
}

}  // namespace harness
