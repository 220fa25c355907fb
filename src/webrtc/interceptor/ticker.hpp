#pragma once
// A fixed-interval schedule driven by the caller's clock: no thread, no timer of its own.
#include "webrtc/interceptor/interceptor.hpp"

namespace webrtc::interceptor {

class Ticker {
 public:
  explicit Ticker(Duration interval) : interval_(interval) {}

  // Starts the schedule (first tick one interval after `now`) unless already running.
  void Start(Time now) {
    if (!running_) {
      running_ = true;
      next_ = now + interval_;
    }
  }
  void Stop() { running_ = false; }
  bool Running() const { return running_; }

  // True once per elapsed interval. After a stall the schedule restarts from `now` rather
  // than firing a burst of catch-up ticks.
  bool Due(Time now) {
    if (!running_ || now < next_) return false;
    next_ += interval_;
    if (next_ <= now) next_ = now + interval_;
    return true;
  }
  Time Next() const { return running_ ? next_ : Time::max(); }
  Duration Interval() const { return interval_; }

 private:
  Duration interval_;
  bool running_ = false;
  Time next_{};
};

}  // namespace webrtc::interceptor
