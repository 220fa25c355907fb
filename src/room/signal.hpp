#pragma once
// A one-shot signal that coroutines wait on with a time limit. Waiting holds no thread: each
// waiter is a suspended coroutine with one timer, so thousands of waiters cost only memory.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <mutex>

namespace room {

namespace asio = boost::asio;

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Wakes every waiter and lets later waits pass at once. Only the first call has an effect.
  void Fire();
  bool Fired() const;

  // true as soon as the signal has fired (at once when it already has), false when the
  // timeout passes first. Waits on the calling coroutine's executor.
  asio::awaitable<bool> Wait(std::chrono::steady_clock::duration timeout) const;

  // Waiters currently suspended (tests and diagnostics).
  size_t WaiterCount() const;

 private:
  class Registration;

  mutable std::mutex mu_;
  std::once_flag once_;
  bool fired_ = false;
  // Timers of the suspended waiters; Fire cancels them, which wakes their coroutines.
  mutable std::list<asio::steady_timer*> waiters_;
};

}  // namespace room
