#pragma once
// State shared by the listener, the connections and Shutdown. Internal to the server.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "http/server.hpp"

namespace http {

// One accepted connection. Its members are touched only on the socket's strand.
struct Connection {
  explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
  asio::ip::tcp::socket socket;
  bool idle = false;     // waiting for the head of the next request
  bool closing = false;  // shutdown asked: finish the current request, take no other
};

struct ServerState {
  ServerState(asio::any_io_executor ex, Handler h, ServerOptions o)
      : executor(ex),
        handler(std::move(h)),
        options(o),
        accept_strand(asio::make_strand(ex)),
        acceptor(accept_strand) {}

  asio::any_io_executor executor;
  const Handler handler;
  const ServerOptions options;
  asio::strand<asio::any_io_executor> accept_strand;
  asio::ip::tcp::acceptor acceptor;  // on accept_strand once serving
  std::atomic<std::uint16_t> port{0};

  std::mutex mu;
  bool shutting_down = false;                                           // guarded by mu
  std::uint64_t next_id = 0;                                            // guarded by mu
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;  // guarded by mu
};

// Serves one connection until it closes, on the socket's strand; unregisters it at the end.
asio::awaitable<void> RunConnection(std::shared_ptr<ServerState> state,
                                    std::shared_ptr<Connection> conn, std::uint64_t id);

}  // namespace http
