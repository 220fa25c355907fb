/*
 * Creates the engine with one freshly generated certificate and a fixed set of named workers built
 * up front; NextWorker hands them out in turn.
 */
#include "webrtc/engine.hpp"

#include <thread>

namespace webrtc {

base::Result<std::shared_ptr<MediaEngine>> MediaEngine::Create(EngineConfig config) {
  if (!config.post) return base::Fail("media engine needs a control-plane executor");
  auto certificate = dtls::Certificate::Generate();
  if (!certificate) return std::unexpected(certificate.error());
  return std::make_shared<MediaEngine>(Private{}, std::move(config), std::move(*certificate));
}

MediaEngine::MediaEngine(Private, EngineConfig config,
                         std::shared_ptr<const dtls::Certificate> certificate)
    : config_(std::move(config)), certificate_(std::move(certificate)) {
  size_t n = config_.workers;
  // hardware_concurrency may return 0, so at least one worker is made.
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    workers_.push_back(std::make_unique<ice::Worker>("media-" + std::to_string(i), config_.pacing));
  }
}

ice::Worker& MediaEngine::NextWorker() {
  // Relaxed ordering suffices for a plain counter; with 3 workers the calls get 0, 1, 2, 0.
  return *workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()];
}

}  // namespace webrtc
