#include "webrtc/ice/worker.hpp"

#include <pthread.h>

#include <memory>

namespace webrtc::ice {
namespace {

using Task = std::function<void()>;

gboolean RunTask(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

// The source owns the task; GLib frees it when the source is destroyed, run or not.
void FreeTask(gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); }

void Attach(GMainContext* context, Task fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunTask, std::make_unique<Task>(std::move(fn)).release(),
                        FreeTask);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

Worker::Worker(std::string name)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this, name = std::move(name)] { Run(name); });
}

Worker::~Worker() {
  Stop();
  if (thread_.joinable()) thread_.join();  // Stop was called on the worker itself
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

bool Worker::Post(std::function<void()> fn) {
  if (stopping_.load(std::memory_order_acquire)) return false;
  Attach(context_, std::move(fn));
  return true;
}

void Worker::Stop() {
  std::call_once(stopOnce_, [this] {
    stopping_.store(true, std::memory_order_release);
    GMainLoop* loop = loop_;
    Attach(context_, [loop] { g_main_loop_quit(loop); });
    if (thread_.joinable() && !IsCurrent()) thread_.join();
  });
}

}  // namespace webrtc::ice
