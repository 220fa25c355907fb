#include "http/context_pool.hpp"

#include <algorithm>

namespace http {

ContextPool::ContextPool(std::size_t size) {
  size = std::max<std::size_t>(size, 1);
  contexts_.reserve(size);
  guards_.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The hint tells Asio that one thread runs the context, so handlers queued from that
    // thread skip the shared queue.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
}

ContextPool::~ContextPool() { Stop(); }

std::vector<asio::any_io_executor> ContextPool::Executors() const {
  std::vector<asio::any_io_executor> out;
  out.reserve(contexts_.size());
  for (const auto& c : contexts_) out.emplace_back(c->get_executor());
  return out;
}

void ContextPool::Start() {
  if (!threads_.empty()) return;
  for (auto& c : contexts_) threads_.emplace_back([ctx = c.get()] { ctx->run(); });
}

void ContextPool::Stop() {
  for (auto& c : contexts_) c->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace http
