/*
 * Opens a TCP listener and, once Serve runs, accepts connections in a coroutine on a strand of the
 * first executor, handing each socket to the executors in turn, where RunConnection serves it.
 * Listen must succeed before Serve. ServerState ties the pieces together: shutting_down and the
 * connection map are guarded by mu, while the acceptor and next_executor stay on accept_strand.
 * Shutdown sets the flag, closes the listener and the idle connections, then polls the map until
 * it empties or the deadline passes.
 */
#include "http/server.hpp"

#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <vector>

#include "http/context_pool.hpp"
#include "http/listen_address.hpp"
#include "http/server_state.hpp"

namespace http {
namespace {

using tcp = asio::ip::tcp;
using boost::system::error_code;

// "Address already in use" reads "address already in use" in our error texts.
std::string Lower(std::string s) {
  // Only the first letter is lowered, so any capital letter later in the message stays as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

base::Status OpenAcceptor(tcp::acceptor& acceptor, const ListenAddress& a, const std::string& addr) {
  auto fail = [&](std::string_view op, const error_code& ec) {
    error_code ignored;
    acceptor.close(ignored);
    // Closing leaves the acceptor unopened, so Serve reports "not listening" and a later Listen
    // can try again.
    return base::Fail("listen tcp " + addr + ": " + std::string(op) + ": " + Lower(ec.message()));
  };
  error_code ec;
  tcp::endpoint ep;
  if (a.host.empty()) {
    // An empty host means the IPv6 wildcard, made dual-stack below so that IPv4 clients reach it
    // too.
    ep = tcp::endpoint(tcp::v6(), a.port);
  } else {
    auto ip = asio::ip::make_address(a.host, ec);
    // make_address accepts only IP literals, so a host name such as "localhost" fails here.
    if (ec) return base::Fail("listen tcp " + addr + ": lookup " + a.host + ": no such host");
    ep = tcp::endpoint(ip, a.port);
  }
  acceptor.open(ep.protocol(), ec);
  // Only the wildcard falls back; an explicit IPv6 literal reports its socket error instead.
  if (ec && a.host.empty()) {  // no IPv6 on this host: every IPv4 interface then
    ep = tcp::endpoint(tcp::v4(), a.port);
    acceptor.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket", ec);
  if (ep.protocol() == tcp::v6() && a.host.empty()) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(ep, ec);
  if (ec) return fail("bind", ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return {};
}

bool ShuttingDown(ServerState& st) {
  std::lock_guard lock(st.mu);
  return st.shutting_down;
}

// Errors after which accepting can go on once resources free up.
bool Transient(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE;
}

asio::awaitable<base::Status> AcceptLoop(std::shared_ptr<ServerState> st) {
  asio::steady_timer backoff_timer(st->accept_strand);
  std::chrono::milliseconds backoff{0};
  for (;;) {
    error_code ec;
    // Connections go to the executors round-robin: with three executors they land on 0, 1, 2, 0
    // and so on.
    const auto& target = st->executors[st->next_executor++ % st->executors.size()];
    tcp::socket socket(st->strand_per_connection ? asio::any_io_executor(asio::make_strand(target))
                                                 : target);
    co_await st->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Closing the acceptor makes the pending accept fail; once shutting_down is set, that
      // failure counts as a clean stop.
      if (ShuttingDown(*st)) co_return base::Status{};
      if (!Transient(ec)) co_return base::Fail("accept tcp: " + Lower(ec.message()));
      // The wait grows 5, 10, 20 ms and so on up to 1000 ms, and returns to 0 after the next
      // successful accept.
      backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                         std::chrono::milliseconds(1000));
      backoff_timer.expires_after(backoff);
      co_await backoff_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    auto conn = std::make_shared<Connection>(std::move(socket));
    std::uint64_t id = 0;
    {
      std::lock_guard lock(st->mu);
      // Checked under the same lock as the insertion, so Shutdown's snapshot either contains this
      // connection or it never starts.
      if (st->shutting_down) co_return base::Status{};  // conn closes with its socket
      id = st->next_id++;
      // The map holds a weak_ptr, so it never keeps a connection alive; RunConnection erases the
      // entry when it ends.
      st->connections.emplace(id, conn);
    }
    auto ex = conn->socket.get_executor();
    // The empty completion handler discards any exception that escapes RunConnection.
    asio::co_spawn(ex, RunConnection(st, std::move(conn), id), [](std::exception_ptr) {});
  }
}

std::vector<asio::any_io_executor> NonEmpty(std::vector<asio::any_io_executor> executors) {
  assert(!executors.empty() && "a server needs at least one executor");
  return executors;
}

}  // namespace

Server::Server(asio::any_io_executor executor, Handler handler, ServerOptions options)
    : Server(std::vector<asio::any_io_executor>{std::move(executor)}, std::move(handler),
             std::move(options)) {}

Server::Server(std::vector<asio::any_io_executor> executors, Handler handler, ServerOptions options)
    : state_(std::make_shared<ServerState>(NonEmpty(std::move(executors)), true,
                                           std::move(handler), std::move(options))) {}

Server::Server(ContextPool& pool, Handler handler, ServerOptions options)
    : state_(std::make_shared<ServerState>(pool.Executors(), false, std::move(handler),
                                           std::move(options))) {}

Server::~Server() {
  // Stop accepting; connections in progress keep the state alive until they end.
  asio::post(state_->accept_strand, [st = state_] {
    error_code ignored;
    st->acceptor.close(ignored);
  });
}

base::Status Server::Listen(const std::string& addr) {
  if (ShuttingDown(*state_)) return base::Fail("http: Server closed");
  auto parsed = ParseListenAddress(addr);
  if (!parsed) return base::Fail("listen tcp " + addr + ": " + parsed.error().Message());
  if (auto st = OpenAcceptor(state_->acceptor, *parsed, addr); !st) return st;
  error_code ec;
  // Reading the bound endpoint makes Port report the ephemeral port the system chose for ":0".
  state_->port = state_->acceptor.local_endpoint(ec).port();
  return {};
}

std::uint16_t Server::Port() const { return state_->port; }

asio::awaitable<base::Status> Server::Serve() {
  if (!state_->acceptor.is_open()) co_return base::Fail("http: server is not listening");
  // The loop runs on the listener's strand, where Shutdown closes it.
  co_return co_await asio::co_spawn(state_->accept_strand, AcceptLoop(state_),
                                    asio::use_awaitable);
}

asio::awaitable<base::Status> Server::ListenAndServe(std::string addr) {
  if (auto st = Listen(addr); !st) co_return st;
  co_return co_await Serve();
}

asio::awaitable<base::Status> Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto st = state_;
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard lock(st->mu);
    st->shutting_down = true;
    for (auto& [id, weak] : st->connections) {
      // Connections that are already gone but not yet erased fail to lock and are skipped.
      if (auto c = weak.lock()) conns.push_back(std::move(c));
    }
  }
  asio::post(st->accept_strand, [st] {
    error_code ignored;
    st->acceptor.close(ignored);
  });
  for (auto& c : conns) {
    // The flags and the socket belong to the connection's executor, so they are changed there: an
    // idle connection is closed at once, while a busy one finishes its current request and then
    // stops.
    asio::post(c->socket.get_executor(), [c] {
      c->closing = true;
      error_code ignored;
      if (c->idle) c->socket.close(ignored);
    });
  }
  // Dropping these references leaves each connection's lifetime to its own coroutine.
  conns.clear();

  // Poll, as connections finish on their own strands; the interval grows to 100 ms.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto interval = std::chrono::milliseconds(1);
  for (;;) {
    {
      std::lock_guard lock(st->mu);
      // An empty map means every RunConnection has finished and unregistered itself.
      if (st->connections.empty()) co_return base::Status{};
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return base::Fail("context deadline exceeded", "deadline_exceeded");
    // The wait never passes the deadline; the intervals run 1, 2, 4 … 64 ms, then stay at 100 ms.
    timer.expires_at(std::min(deadline, now + interval));
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    interval = std::min(interval * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace http
