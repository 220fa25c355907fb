// Start-up, routing and orderly shutdown of the streaming service.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "auth/claims.hpp"
#include "auth/middleware.hpp"
#include "base/env.hpp"
#include "config/dotenv.hpp"
#include "handler/handler.hpp"
#include "http/context_pool.hpp"
#include "http/cors.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "iceserver/server.hpp"
#include "logging/httplog.hpp"
#include "logging/logger.hpp"
#include "metrics/metrics.hpp"
#include "reqid/reqid.hpp"
#include "room/manager.hpp"
#include "webrtc/engine.hpp"

namespace asio = boost::asio;

namespace {

// kHTTPPort is used both for the listen address ":9080" and for the startup log line.
// kShutdownDeadline bounds the graceful shutdown, counted from the moment the signal is handled.
constexpr const char* kServiceName = "ostrel-streaming";
constexpr int kHTTPPort = 9080;
constexpr auto kShutdownDeadline = std::chrono::seconds(10);

// Installed as the logger's tenant resolver. It yields the tenant from the auth claims on the
// request context, or ("", false) when no claims are attached or their tenant is empty.
std::pair<std::string, bool> TenantFromClaims(const base::RequestContext& ctx) {
  const auth::Claims* claims = auth::ClaimsFromContext(ctx);
  if (claims != nullptr && !claims->TenantID.empty()) return {claims->TenantID, true};
  return {"", false};
}

// The first of: the serving task failed, or a shutdown signal arrived. Later events are ignored.
class FirstEvent {
 public:
  // Whichever of ServeFailed or Signal runs first sets its member; later calls change nothing but
  // still notify. After Wait, exactly one of serve_error and signal is set.
  void ServeFailed(base::Error err) {
    std::lock_guard lock(mu_);
    if (!serve_error_ && !signal_) serve_error_ = std::move(err);
    cv_.notify_all();
  }
  void Signal(int signo) {
    std::lock_guard lock(mu_);
    if (!serve_error_ && !signal_) signal_ = signo;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return serve_error_ || signal_; });
  }
  const std::optional<base::Error>& serve_error() const { return serve_error_; }
  std::optional<int> signal() const { return signal_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<base::Error> serve_error_;
  std::optional<int> signal_;
};

// The route handler holds its own copy of the shared_ptr, so the Handler lives as long as any copy
// of the route.
http::Handler Method(const std::shared_ptr<handler::Handler>& h,
                     asio::awaitable<void> (handler::Handler::*method)(http::ResponseWriter&, http::Request&)) {
  return [h, method](http::ResponseWriter& w, http::Request& r) { return ((*h).*method)(w, r); };
}

// Health, metrics, WHIP, WHEP and static files sit outside the /api/v1 group, so only the three
// stream routes get the service JWT middleware. The request-id, logging and metrics middlewares
// are added on the root router.
http::Router BuildRouter(const std::shared_ptr<handler::Handler>& h) {
  http::Router router;
  router.Use(reqid::Middleware);
  router.Use(logging::HTTPMiddleware);
  router.Use(metrics::Middleware);
  router.Handle("/health", {"GET"}, Method(h, &handler::Handler::Health));
  router.Handle("/metrics", {"GET"}, metrics::ExpositionHandler());
  auto api = router.Group("/api/v1");
  api.Use(auth::ServiceJWTMiddleware);
  api.Handle("/stream/start", {"POST", "OPTIONS"}, Method(h, &handler::Handler::StartStream));
  api.Handle("/stream/status", {"GET"}, Method(h, &handler::Handler::GetStreamStatus));
  api.Handle("/stream/stop/{roomId}", {"POST", "OPTIONS"}, Method(h, &handler::Handler::StopStream));
  router.Handle("/whip/{roomId}", {"POST", "OPTIONS"}, Method(h, &handler::Handler::WHIP));
  router.Handle("/whep/{roomId}", {"POST", "OPTIONS"}, Method(h, &handler::Handler::WHEP));
  // The "/" prefix is registered last and serves files from the working directory.
  router.PathPrefix("/", http::StaticFiles("."));
  return router;
}

// Loopback host candidates only for local runs: elsewhere they would only be noise in answers.
bool IsLoopback(const std::string& ip) {
  // An address that does not parse, such as a host name, counts as not loopback.
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(ip, ec);
  return !ec && addr.is_loopback();
}

// Only SIGINT and SIGTERM are subscribed, so any other number here is SIGTERM.
const char* SignalName(int signo) { return signo == SIGINT ? "interrupt" : "terminated"; }

}  // namespace

int main() {
  // The logger is built before .env is loaded, so its settings come only from the real process
  // environment.
  auto logger = logging::Init(kServiceName);
  logging::SetTenantResolver(TenantFromClaims);
  if (auto registered = metrics::Init(); !registered) {
    logger->Fatal({}, "application.startup.failed", "Failed to register metrics", registered.error());
  }

  // Whatever loading reports is ignored: the file is optional.
  (void)config::LoadDotenv(".env");

  const std::string public_ip = base::GetEnv("PUBLIC_IP");
  if (public_ip.empty()) {
    logger->Fatal({}, "application.startup.failed", "Missing required environment variable: PUBLIC_IP",
                  std::nullopt);
  }

  auto ice = iceserver::Init();
  if (!ice) {
    logger->Fatal({}, "application.startup.failed", "Failed to initialize STUN/TURN server", ice.error());
  }

  // One io_context per thread: a connection stays on the thread that accepted it, so serving
  // a request wakes no other thread. The first context also runs the listener, the signals,
  // the shutdown, the rooms' timers and the media engine's events (one thread keeps them in
  // order).
  const unsigned threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  // With hardware_concurrency() at 8 the pool gets 4 contexts, at 3 it gets 3, and at 0 (unknown)
  // it gets 2.
  http::ContextPool control_plane(threads);
  asio::io_context& main_context = control_plane.Context(0);
  webrtc::EngineConfig engine_config;
  engine_config.includeLoopback = IsLoopback(public_ip);
  engine_config.post = [&main_context](std::function<void()> fn) { asio::post(main_context, std::move(fn)); };
  auto engine = webrtc::MediaEngine::Create(std::move(engine_config));
  if (!engine) {
    logger->Fatal({}, "application.startup.failed", "Failed to start media engine", engine.error());
  }
  auto handler = std::make_shared<handler::Handler>(handler::Handler{
      room::NewManager(main_context.get_executor()), ice->first, ice->second, *engine});

  const http::Router router = BuildRouter(handler);
  const http::Handler root = http::WithCors(router.AsHandler());
  http::Server server(control_plane, root);

  logger->Info({}, "application.started", "Streaming service started",
               {{"publicIP", public_ip}, {"port", kHTTPPort}, {"stunPort", 3478}, {"turnPort", 3479}});

  FirstEvent first;
  // The coroutine and the signal handler capture main's locals by reference, which holds because
  // main never returns and ends in std::_Exit. A successful return from ListenAndServe reports
  // nothing.
  asio::co_spawn(
      main_context,
      [&]() -> asio::awaitable<void> {
        auto served = co_await server.ListenAndServe(":" + std::to_string(kHTTPPort));
        if (!served) first.ServeFailed(served.error());
      },
      asio::detached);

  // From here on SIGINT and SIGTERM no longer end the process by themselves.
  asio::signal_set signals(main_context, SIGINT, SIGTERM);
  std::function<void(const boost::system::error_code&, int)> on_signal =
      [&](const boost::system::error_code& ec, int signo) {
        // An error code means the wait was cancelled; returning without re-arming ends the loop.
        if (ec) return;
        first.Signal(signo);
        signals.async_wait(on_signal);  // keep catching; later signals have no effect
      };
  signals.async_wait(on_signal);

  control_plane.Start();

  // Blocks the main thread until FirstEvent records something. If that is not a serve error it is
  // a signal, which makes the dereference of signal() below valid.
  first.Wait();
  if (const auto& err = first.serve_error()) {
    logger->Fatal({}, "application.startup.failed", "HTTP server failed to start", *err);
  }

  logger->Info({}, "application.shutdown.started", "Shutdown signal received",
               {{"signal", SignalName(*first.signal())}});
  const auto deadline = std::chrono::steady_clock::now() + kShutdownDeadline;
  // Shutdown runs on main_context while the main thread waits on the future; get() also rethrows
  // any exception the coroutine ends with.
  auto done = asio::co_spawn(main_context, server.Shutdown(deadline), asio::use_future);
  const base::Status shut = done.get();
  if (!shut) {
    logger->Error({}, "application.shutdown.failed", "Graceful shutdown did not complete cleanly", shut.error());
    // std::_Exit skips destructors and atexit handlers, so no pool thread, room or engine is torn
    // down. Log lines are already out, since each one goes out in its own write.
    std::_Exit(1);
  }
  logger->Info({}, "application.shutdown.completed", "Shutdown completed");
  // Rooms, peer connections and the STUN/TURN servers end with the process.
  std::_Exit(0);
}
