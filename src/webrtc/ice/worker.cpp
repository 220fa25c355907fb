#include "webrtc/ice/worker.hpp"

#include <pthread.h>

#include <algorithm>

namespace webrtc::ice {

Worker::Worker(std::string name)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this, name = std::move(name)] { Run(name); });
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

void Worker::Run(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  // Finish what was queued before the stop, and what that queued in turn.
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
  return true;
}

gboolean Worker::Drain(gpointer data) {
  auto* self = static_cast<Worker*>(data);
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
