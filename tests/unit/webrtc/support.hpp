#pragma once
// Shared pieces of the peer-connection tests: a control plane, the service's codec table,
// and the captured offers.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/engine.hpp"
#include "webrtc/sdp/codec.hpp"

namespace testsupport {

// An io_context run by its own threads, as the service's control plane is.
class ControlPlane {
 public:
  explicit ControlPlane(int threads = 1) : guard_(ctx_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ctx_.run(); });
  }
  ~ControlPlane() {
    guard_.reset();
    ctx_.stop();
    for (auto& t : threads_) t.join();
  }
  webrtc::PostFunction Post() {
    return [this](std::function<void()> fn) { boost::asio::post(ctx_, std::move(fn)); };
  }

 private:
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

inline webrtc::CodecTable ServiceCodecs() {
  using namespace webrtc;
  CodecTable t;
  const std::vector<RTCPFeedback> video{{"goog-remb", ""}, {"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}};
  (void)t.RegisterCodec({{"video/H264", 90000, 0,
                          "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", video},
                         96},
                        MediaKind::Video);
  (void)t.RegisterCodec({{"video/VP8", 90000, 0, "", video}, 98}, MediaKind::Video);
  (void)t.RegisterCodec({{"audio/opus", 48000, 2, "", {}}, 111}, MediaKind::Audio);
  (void)t.RegisterHeaderExtension({std::string(kMidExtensionURI)}, MediaKind::Video);
  (void)t.RegisterHeaderExtension({std::string(kMidExtensionURI)}, MediaKind::Audio);
  return t;
}

// Two media workers that gather on loopback only and post their events to `control`.
inline base::Result<std::shared_ptr<webrtc::MediaEngine>> LoopbackEngine(ControlPlane& control) {
  webrtc::EngineConfig ec;
  ec.workers = 2;
  ec.localAddresses = {"127.0.0.1"};
  ec.includeLoopback = true;
  ec.post = control.Post();
  return webrtc::MediaEngine::Create(std::move(ec));
}

inline std::string Fixture(const std::string& name) {
  const char* dir = std::getenv("OSTREL_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "tests/data") + "/sdp/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
