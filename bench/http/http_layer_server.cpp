// Serves GET /health and static files from a directory with the service's HTTP layer:
//   http_layer_server <port> <root> [threads]
// Stops on SIGINT or SIGTERM.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http/cors.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"

namespace asio = boost::asio;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <root> [threads]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  asio::io_context io;
  http::Router router;
  router.Handle("/health", {"GET"}, [](http::ResponseWriter& w, http::Request&) -> asio::awaitable<void> {
    w.Header().Set("Content-Type", "application/json");
    w.Write(R"({"status":"ok"})");
    co_return;
  });
  router.PathPrefix("/", http::StaticFiles(argv[2]));
  http::Server server(io.get_executor(), http::WithCors(router.AsHandler()));
  if (auto st = server.Listen(std::string("127.0.0.1:") + argv[1]); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  asio::co_spawn(io, server.Serve(), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    asio::co_spawn(io, server.Shutdown(deadline),
                   [&](std::exception_ptr, base::Status) { io.stop(); });
  });
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  for (auto& t : pool) t.join();
  return 0;
}
