#pragma once
// Delivers one connection's events on the control plane, one at a time and in the order they
// were queued, whatever threads the control plane runs. Posting never runs anything inline,
// so the stack can queue events while it holds its own state (or inside Close()).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace webrtc {

// Runs a function later on the control plane (an io_context's executor, a test's loop).
using PostFunction = std::function<void(std::function<void()>)>;

class EventQueue : public std::enable_shared_from_this<EventQueue> {
 public:
  explicit EventQueue(PostFunction post) : post_(std::move(post)) {}
  void Post(std::function<void()> event);

 private:
  void Drain();
  // A control plane that stops drops a posted drain unrun. The queued events go with it:
  // they may hold the observers that hold this queue, a cycle nothing else would break.
  void Discard();

  PostFunction post_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;  // a drain is posted or running
};

}  // namespace webrtc
