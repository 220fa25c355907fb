#pragma once
// The HTTP/1.1 server: one coroutine per connection on its own strand, keep-alive, bodies
// read on demand through Request::body, orderly shutdown with a deadline. Beast stays in the
// .cpp files.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "http/handler.hpp"

namespace http {

struct ServerOptions {
  // Request line plus header fields; larger heads get 431.
  std::uint32_t header_limit = 64 * 1024;
  // An unread body up to this size is skipped to keep the connection; a larger one closes it.
  std::size_t discard_limit = 1 << 20;
  // Told what a handler threw (the server answers 500 and goes on); may be empty.
  std::function<void(std::string_view what)> on_handler_exception;
};

struct ServerState;
class ContextPool;

class Server {
 public:
  Server(asio::any_io_executor executor, Handler handler, ServerOptions options = {});
  // Connections are handed to the (one or more) executors in turn, each served on a strand of its own; the
  // listener and Shutdown's bookkeeping run on the first. Give one executor per io_context
  // when each context runs on a thread of its own: a connection then never hops threads.
  Server(std::vector<asio::any_io_executor> executors, Handler handler, ServerOptions options = {});
  // Spreads connections over the pool's contexts. Since one thread runs each, a connection
  // needs no strand: its handlers already run one at a time.
  Server(ContextPool& pool, Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener. ":9080" means every interface; "127.0.0.1:0" an ephemeral port.
  // Errors read like "listen tcp :9080: bind: address already in use".
  base::Status Listen(const std::string& addr);
  // The bound port once listening, else 0.
  std::uint16_t Port() const;
  // Accepts connections until Shutdown, which makes it return success.
  asio::awaitable<base::Status> Serve();
  asio::awaitable<base::Status> ListenAndServe(std::string addr);

  // Closes the listener at once and idle connections; requests in progress may finish. Fails
  // with "context deadline exceeded" if connections are still busy at the deadline (they are
  // left running).
  asio::awaitable<base::Status> Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<ServerState> state_;
};

}  // namespace http
