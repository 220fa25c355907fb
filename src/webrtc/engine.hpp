#pragma once
// What every peer connection of the process shares: the media workers (one thread each,
// connections pinned round-robin for their whole life), the DTLS certificate, the host
// addresses to gather on, and the control plane on which events are delivered.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/dtls/certificate.hpp"
#include "webrtc/event_queue.hpp"
#include "webrtc/ice/worker.hpp"

namespace webrtc {

struct EngineConfig {
  size_t workers = 0;  // 0: one per core
  // Host addresses to gather on; empty: the interface addresses.
  std::vector<std::string> localAddresses;
  // Gather on loopback too: only when the public address is itself loopback (local runs).
  bool includeLoopback = false;
  PostFunction post;  // required: where events run
  // Media waits at most `max` in a busy worker; 500 descriptors (about 150 connections) reach it.
  ice::WakePacing pacing{std::chrono::microseconds(20), std::chrono::milliseconds(10)};
};

// Outlives its connections: destroy it only after every connection made with it is gone.
// Destruction stops the workers after they have run what was queued.
class MediaEngine {
  struct Private {};

 public:
  static base::Result<std::shared_ptr<MediaEngine>> Create(EngineConfig config);
  MediaEngine(Private, EngineConfig config, std::shared_ptr<const dtls::Certificate> certificate);
  MediaEngine(const MediaEngine&) = delete;
  MediaEngine& operator=(const MediaEngine&) = delete;

  // The worker for the next connection.
  ice::Worker& NextWorker();
  size_t WorkerCount() const { return workers_.size(); }

  const std::shared_ptr<const dtls::Certificate>& Certificate() const { return certificate_; }
  const std::vector<std::string>& LocalAddresses() const { return config_.localAddresses; }
  bool IncludeLoopback() const { return config_.includeLoopback; }
  const PostFunction& Post() const { return config_.post; }

 private:
  EngineConfig config_;
  std::shared_ptr<const dtls::Certificate> certificate_;
  std::vector<std::unique_ptr<ice::Worker>> workers_;
  std::atomic<size_t> next_{0};
};

}  // namespace webrtc
