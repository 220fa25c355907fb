#include "webrtc/event_queue.hpp"

namespace webrtc {

void EventQueue::Post(std::function<void()> event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    if (scheduled_) return;
    scheduled_ = true;
  }
  post_([self = shared_from_this()] { self->Drain(); });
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
    event();
  }
}

}  // namespace webrtc
