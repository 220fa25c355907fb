#pragma once
// A fixed set of io_contexts, each run by exactly one thread of its own. Work queued on one
// context never wakes another thread, which is what keeps per-request latency off the futex
// path; spreading connections over the contexts is the server's job.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace http {

namespace asio = boost::asio;

class ContextPool {
 public:
  // At least one context.
  explicit ContextPool(std::size_t size);
  // Stops every context and joins the threads.
  ~ContextPool();
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;

  std::size_t Size() const { return contexts_.size(); }
  asio::io_context& Context(std::size_t i) { return *contexts_[i]; }
  // One executor per context, in order.
  std::vector<asio::any_io_executor> Executors() const;

  // Starts one thread per context; each runs until Stop, idle or not.
  void Start();
  void Stop();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
};

}  // namespace http
