#pragma once
// A media worker: one thread iterating its own GLib main context. Everything pinned to the
// worker (its ICE agents, DTLS, SRTP, timers) runs on that thread and needs no lock.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace webrtc::ice {

// How long a worker's loop lets datagrams and timers gather between two wake-ups. libnice keeps
// GLib sources per connection (its sockets and timers) and GLib walks every source on each
// wake-up, so a busy worker with hundreds of connections spent a fifth of its time walking them.
// The least time between two waits grows with the number of polled descriptors, so the walking
// stays a small share of the work, and a quiet worker with few connections is not delayed at
// all. Posted work is never held back: control-plane calls wait on it.
struct WakePacing {
  std::chrono::nanoseconds perDescriptor{0};  // zero: no pacing
  std::chrono::nanoseconds max{0};
};

class Worker {
 public:
  explicit Worker(std::string name = "media", WakePacing pacing = {});
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  GMainContext* Context() const { return context_; }

  // Queues fn to run on the worker after everything queued before it; never runs it inline.
  // False once the worker is stopping.
  bool Post(std::function<void()> fn);

  // Runs what is already queued, then ends the thread. Idempotent; not from the worker.
  void Stop();

  bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Calls `tick` every kTickIntervalMs on the worker until RemoveTicker. One timer serves every
  // registrant, so that a worker with hundreds of connections wakes 50 times a second rather
  // than 50 times per connection. Worker only; a ticker may remove itself or others from
  // inside its call.
  using TickerId = uint64_t;
  static constexpr guint kTickIntervalMs = 20;
  TickerId AddTicker(std::function<void()> tick);
  void RemoveTicker(TickerId id);

  // Room for one batch of outgoing datagrams, shared by everything on this worker: only for
  // code running on the worker, and only until it returns to the loop.
  std::span<uint8_t> SendScratch() { return scratch_; }

 private:
  void Run(const std::string& name, WakePacing pacing);
  bool Enqueue(std::function<void()> fn, bool evenWhenStopping);
  static gboolean Drain(gpointer self);
  static gboolean Tick(gpointer self);

  GMainContext* context_;
  GMainLoop* loop_;
  // Posted work waits here rather than in one GSource per post: fewer allocations, and the
  // hand-over between threads is a lock that ThreadSanitizer can see.
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;  // a drain source is attached
  bool stopping_ = false;
  std::once_flag stopOnce_;
  // Worker only.
  std::vector<std::pair<TickerId, std::function<void()>>> tickers_;  // removed ones are empty
  TickerId nextTicker_ = 1;
  GSource* tickSource_ = nullptr;
  bool ticking_ = false;
  // Signalled when posted work arrives, so that a paced wait ends for it; only when paced.
  base::UniqueFd postedFd_;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(128 * 1024);
  std::thread thread_;
};

}  // namespace webrtc::ice
