#include "room/signal.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace room {

// Removes a waiter's timer from the list however its coroutine ends, including when the
// coroutine is destroyed while suspended.
class Signal::Registration {
 public:
  explicit Registration(const Signal& s) : s_(s) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    if (!registered_) return;
    std::lock_guard lk(s_.mu_);
    s_.waiters_.erase(it_);
  }
  // Called with s_.mu_ held.
  void Add(asio::steady_timer* t) {
    it_ = s_.waiters_.insert(s_.waiters_.end(), t);
    registered_ = true;
  }

 private:
  const Signal& s_;
  std::list<asio::steady_timer*>::iterator it_;
  bool registered_ = false;
};

void Signal::Fire() {
  std::call_once(once_, [this] {
    std::lock_guard lk(mu_);
    fired_ = true;
    for (auto* t : waiters_) t->cancel();
  });
}

bool Signal::Fired() const {
  std::lock_guard lk(mu_);
  return fired_;
}

size_t Signal::WaiterCount() const {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

asio::awaitable<bool> Signal::Wait(std::chrono::steady_clock::duration timeout) const {
  if (Fired()) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  Registration reg(*this);
  boost::system::error_code ec;
  // The check, the registration and the start of the wait happen under one lock hold, so a
  // Fire in between cannot be missed.
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [this, &timer, &reg](auto handler) {
        std::lock_guard lk(mu_);
        if (fired_) {
          timer.expires_at(asio::steady_timer::time_point::min());
        } else {
          reg.Add(&timer);
        }
        timer.async_wait(std::move(handler));
      },
      token);
  co_return Fired();
}

}  // namespace room
