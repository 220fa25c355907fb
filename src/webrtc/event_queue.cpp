/*
 * Post appends under the mutex and posts a drain only when none is scheduled. The drain runs
 * events outside the lock until the queue is empty, then clears the flag.
 */
#include "webrtc/event_queue.hpp"

namespace webrtc {

void EventQueue::Post(std::function<void()> event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    if (scheduled_) return;
    scheduled_ = true;
  }
  // If the control plane destroys the posted function without running it, this destructor empties
  // the queue and clears the flag.
  struct Scheduled {
    std::shared_ptr<EventQueue> queue;
    bool ran = false;
    ~Scheduled() {
      if (!ran) queue->Discard();
    }
  };
  post_([scheduled = std::make_shared<Scheduled>(shared_from_this())] {
    scheduled->ran = true;
    scheduled->queue->Drain();
  });
}

void EventQueue::Discard() {
  // The dropped events are destroyed after the lock is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    scheduled_ = false;
  }
}

void EventQueue::Drain() {
  for (;;) {
    std::function<void()> event;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        scheduled_ = false;
        return;
      }
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked so an event may Post again without deadlock.
    event();
  }
}

}  // namespace webrtc
