// Serves GET /health and static files from a directory with the service's HTTP layer, one
// io_context per thread as the service runs it:
//   http_layer_server <port> <root> [threads]
// Stops on SIGINT or SIGTERM.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <future>
#include <string>

#include "http/context_pool.hpp"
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
  http::ContextPool pool(static_cast<size_t>(threads));
  asio::io_context& io = pool.Context(0);
  http::Router router;
  router.Handle("/health", {"GET"}, [](http::ResponseWriter& w, http::Request&) -> asio::awaitable<void> {
    w.Header().Set("Content-Type", "application/json");
    w.Write(R"({"status":"ok"})");
    co_return;
  });
  router.PathPrefix("/", http::StaticFiles(argv[2]));
  http::Server server(pool, http::WithCors(router.AsHandler()));
  if (auto st = server.Listen(std::string("127.0.0.1:") + argv[1]); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  asio::co_spawn(io, server.Serve(), asio::detached);
  std::promise<void> stopped;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    asio::co_spawn(io, server.Shutdown(deadline),
                   [&](std::exception_ptr, base::Status) { stopped.set_value(); });
  });
  pool.Start();
  stopped.get_future().wait();
  pool.Stop();
  return 0;
}
