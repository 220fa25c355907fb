#include "webrtc/ice/worker.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cstdint>

namespace webrtc::ice {
namespace {

using Clock = std::chrono::steady_clock;

// GLib's poll hook takes no user data; each worker thread keeps its own pacing here.
struct ThreadPacing {
  WakePacing pacing;
  int postedFd = -1;
  Clock::time_point lastWake{};
};
thread_local ThreadPacing threadPacing;

// Paces only a wait: work that GLib already knows to be pending (timeout 0) runs at once, which
// keeps connection set-up quick, and so does work posted during the paced part of the wait.
gint PacedPoll(GPollFD* fds, guint count, gint timeoutMs) {
  ThreadPacing& p = threadPacing;
  if (timeoutMs != 0) {
    const Clock::duration interval = std::min<Clock::duration>(p.pacing.max, p.pacing.perDescriptor * count);
    const Clock::time_point until = p.lastWake + interval;
    const Clock::time_point now = Clock::now();
    if (until > now) {
      const auto early = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
      const timespec wait{static_cast<time_t>(early.count() / 1'000'000'000),
                          static_cast<long>(early.count() % 1'000'000'000)};
      pollfd posted{p.postedFd, POLLIN, 0};
      (void)::ppoll(&posted, 1, &wait, nullptr);
      if (timeoutMs > 0) {
        const auto waited = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - now).count();
        timeoutMs = static_cast<gint>(std::max<int64_t>(0, timeoutMs - waited));
      }
    }
  }
  const gint ready = g_poll(fds, count, timeoutMs);
  p.lastWake = Clock::now();
  return ready;
}

}  // namespace

Worker::Worker(std::string name, WakePacing pacing)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  if (pacing.perDescriptor > std::chrono::nanoseconds::zero() && pacing.max > std::chrono::nanoseconds::zero()) {
    postedFd_ = base::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // Without the descriptor a paced wait could not end early: leave the loop unpaced.
    if (postedFd_.Valid()) g_main_context_set_poll_func(context_, PacedPoll);
  }
  thread_ = std::thread([this, name = std::move(name), pacing] { Run(name, pacing); });
}

Worker::~Worker() {
  Stop();
  if (thread_.joinable()) thread_.join();  // Stop was called on the worker itself
  if (tickSource_ != nullptr) {
    g_source_destroy(tickSource_);
    g_source_unref(tickSource_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void Worker::Run(const std::string& name, WakePacing pacing) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  threadPacing.pacing = pacing;
  threadPacing.postedFd = postedFd_.Get();
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  // Finish what was queued before the stop, and what that queued in turn, without pacing: a
  // paced pass would always find the next tick due and never end.
  threadPacing.pacing = {};
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

bool Worker::Post(std::function<void()> fn) { return Enqueue(std::move(fn), false); }

bool Worker::Enqueue(std::function<void()> fn, bool evenWhenStopping) {
  bool attach = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !evenWhenStopping) return false;
    queue_.push_back(std::move(fn));
    attach = !scheduled_;
    scheduled_ = true;
  }
  if (!attach) return true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, Drain, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
  if (postedFd_.Valid()) {
    const uint64_t one = 1;
    (void)::write(postedFd_.Get(), &one, sizeof one);
  }
  return true;
}

gboolean Worker::Drain(gpointer data) {
  auto* self = static_cast<Worker*>(data);
  if (self->postedFd_.Valid()) {
    uint64_t count = 0;
    (void)::read(self->postedFd_.Get(), &count, sizeof count);  // nothing left to end a wait for
  }
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    self->scheduled_ = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

Worker::TickerId Worker::AddTicker(std::function<void()> tick) {
  const TickerId id = nextTicker_++;
  tickers_.emplace_back(id, std::move(tick));
  if (tickSource_ == nullptr) {
    tickSource_ = g_timeout_source_new(kTickIntervalMs);
    g_source_set_callback(tickSource_, Tick, this, nullptr);
    g_source_attach(tickSource_, context_);
  }
  return id;
}

void Worker::RemoveTicker(TickerId id) {
  const auto it = std::find_if(tickers_.begin(), tickers_.end(), [id](const auto& t) { return t.first == id; });
  if (it == tickers_.end()) return;
  if (ticking_) {
    it->second = nullptr;  // erased once the round is over
    return;
  }
  tickers_.erase(it);
  if (tickers_.empty() && tickSource_ != nullptr) {
    g_source_destroy(tickSource_);
    g_source_unref(tickSource_);
    tickSource_ = nullptr;
  }
}

gboolean Worker::Tick(gpointer data) {
  auto* self = static_cast<Worker*>(data);
  self->ticking_ = true;
  // Tickers added during the round wait for the next one.
  const size_t count = self->tickers_.size();
  for (size_t i = 0; i < count; ++i) {
    if (self->tickers_[i].second) self->tickers_[i].second();
  }
  self->ticking_ = false;
  std::erase_if(self->tickers_, [](const auto& t) { return !t.second; });
  if (!self->tickers_.empty()) return G_SOURCE_CONTINUE;
  g_source_unref(self->tickSource_);  // the loop drops its own reference on G_SOURCE_REMOVE
  self->tickSource_ = nullptr;
  return G_SOURCE_REMOVE;
}

void Worker::Stop() {
  std::call_once(stopOnce_, [this] {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    GMainLoop* loop = loop_;
    Enqueue([loop] { g_main_loop_quit(loop); }, true);
    if (thread_.joinable() && !IsCurrent()) thread_.join();
  });
}

}  // namespace webrtc::ice
