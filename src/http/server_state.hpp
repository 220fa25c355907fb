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
#include <vector>

#include "http/server.hpp"

namespace http {

// One accepted connection. Its members are touched only on the socket's executor (a strand,
// or a context that one thread runs).
struct Connection {
  explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
  asio::ip::tcp::socket socket;
  bool idle = false;     // waiting for the head of the next request
  bool closing = false;  // shutdown asked: finish the current request, take no other
};

struct ServerState {
  ServerState(std::vector<asio::any_io_executor> exs, bool strands, Handler h, ServerOptions o)
      : executors(std::move(exs)),
        strand_per_connection(strands),
        handler(std::move(h)),
        options(o),
        accept_strand(asio::make_strand(executors.front())),
        acceptor(accept_strand) {}

  // Accepted connections are spread over these in turn; the listener runs on the first.
  const std::vector<asio::any_io_executor> executors;
  // False only when each executor is run by a single thread.
  const bool strand_per_connection;
  const Handler handler;
  const ServerOptions options;
  asio::strand<asio::any_io_executor> accept_strand;
  asio::ip::tcp::acceptor acceptor;  // on accept_strand once serving
  std::size_t next_executor = 0;     // on accept_strand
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
