/*
 * Tests the HTTP server end to end over loopback sockets. The fixture starts a Server on an
 * ephemeral port with a small route set, runs its io_context on two threads, and records handler
 * exceptions. A blocking Client sends raw request bytes and parses replies with Beast. The tests
 * cover keep-alive, HEAD, request body limits and skipping, Expect: 100-continue, handler
 * exceptions, malformed requests, listen address parsing, and graceful shutdown within a deadline.
 * The last test serves multi-megabyte file bodies from a two-context pool and checks that shutdown
 * reaches connections on both contexts.
 */
#include "http/server.hpp"

#include "http/context_pool.hpp"
#include "http/listen_address.hpp"

#include <gtest/gtest.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace http {
namespace {

namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// GET /hello, POST /upload (reads at most 10 bytes), GET /throw, GET /slow?ms=N.
Handler TestRoutes(std::atomic<int>& slow_started) {
  // slow_started is captured by reference so the test thread can see when a /slow request has
  // begun.
  return [&slow_started](ResponseWriter& w, Request& req) -> asio::awaitable<void> {
    if (req.path == "/hello") {
      w.Write("hello");
    } else if (req.path == "/upload") {
      // ReadBody(10) fails with kBodyTooLarge once more than 10 bytes arrive, whether the length
      // was declared or the body was chunked; that error maps to 413 and any other failure to 400.
      auto body = co_await req.ReadBody(10);
      if (body) {
        w.Write("got " + *body);
      } else if (body.error().Is(kBodyTooLarge)) {
        WriteError(w, body.error().Message(), 413);
      } else {
        WriteError(w, body.error().Message(), 400);
      }
    } else if (req.path == "/throw") {
      // The header is set before the throw; the exception test only expects a 500 status.
      w.Header().Set("X-Partial", "1");
      throw std::runtime_error("boom");
    } else if (req.path == "/slow") {
      ++slow_started;
      asio::steady_timer t(co_await asio::this_coro::executor);
      // substr(3) skips "ms=", so the query must be exactly "ms=N".
      t.expires_after(std::chrono::milliseconds(std::stoi(req.raw_query.substr(3))));
      co_await t.async_wait(asio::use_awaitable);
      w.Write("slow done");
    } else {
      WriteError(w, "not found", 404);
    }
  };
}

// A blocking client on its own io_context.
class Client {
 public:
  // Connecting in the constructor makes a refused connection throw boost::system::system_error,
  // which the shutdown test relies on.
  explicit Client(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void Send(std::string_view raw) { asio::write(socket_, asio::buffer(raw.data(), raw.size())); }
  bhttp::response<bhttp::string_body> Read(boost::system::error_code& ec) {
    bhttp::response<bhttp::string_body> res;
    // buffer_ lives in the object, so bytes read past one response stay for the next Read on the
    // same connection.
    bhttp::read(socket_, buffer_, res, ec);
    return res;
  }
  // The answer to a HEAD request: the head only, whatever Content-Length says.
  bhttp::response<bhttp::string_body> ReadHead(boost::system::error_code& ec) {
    bhttp::response_parser<bhttp::string_body> parser;
    // skip(true) tells the parser that no body follows the head, so it does not wait for
    // Content-Length bytes that will never come.
    parser.skip(true);
    bhttp::read(socket_, buffer_, parser, ec);
    return parser.release();
  }
  bhttp::response<bhttp::string_body> RoundTrip(std::string_view raw) {
    Send(raw);
    boost::system::error_code ec;
    auto res = Read(ec);
    EXPECT_FALSE(ec) << ec.message() << " after " << raw;
    return res;
  }
  // True when the server closed the connection.
  bool Closed() {
    char c;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // Serving runs on two threads, so the callback guards the list with mu_.
    options.on_handler_exception = [this](std::string_view what) {
      std::lock_guard lock(mu_);
      exceptions_.emplace_back(what);
    };
    server_ = std::make_unique<Server>(io_.get_executor(), TestRoutes(slow_started_), options);
    // Port 0 lets the system choose a free port, and Port() reports the one that was bound.
    ASSERT_TRUE(server_->Listen("127.0.0.1:0"));
    port_ = server_->Port();
    ASSERT_NE(port_, 0);
    // The future yields Serve's final status once serving stops.
    served_ = asio::co_spawn(io_, server_->Serve(), asio::use_future);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    // Releasing the work guard before stop lets run() return; the joins then wait for both
    // threads.
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  base::Status Shutdown(std::chrono::milliseconds budget) {
    auto deadline = std::chrono::steady_clock::now() + budget;
    // The test thread blocks on the future while the io threads run the shutdown coroutine.
    return asio::co_spawn(io_, server_->Shutdown(deadline), asio::use_future).get();
  }
  void WaitForSlowStart() {
    // Polls for up to 2500 × 2 ms, about 5 s.
    for (int i = 0; i < 2500 && slow_started_ == 0; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(slow_started_, 1);
  }

  asio::io_context io_;
  // Keeps io_.run() from returning while no work is queued.
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::atomic<int> slow_started_{0};
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::future<base::Status> served_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<std::string> exceptions_;  // guarded by mu_
};

TEST_F(ServerTest, KeepsConnectionAliveAcrossRequests) {
  Client c(port_);
  for (int i = 0; i < 2; ++i) {
    auto res = c.RoundTrip("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), "hello");
    EXPECT_EQ(res[bhttp::field::content_length], "5");
    EXPECT_TRUE(res.keep_alive());
  }
  // Unknown methods reach the handler like any other.
  EXPECT_EQ(c.RoundTrip("BREW /hello HTTP/1.1\r\nHost: x\r\n\r\n").body(), "hello");
  // HEAD: the length of the GET answer, no body; the next answer must not be misread.
  c.Send("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  boost::system::error_code ec;
  auto head = c.ReadHead(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(head[bhttp::field::content_length], "5");
  auto last = c.RoundTrip("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(last.body(), "hello");
  EXPECT_FALSE(last.keep_alive());
  // After a Connection: close request the server closes the socket once the answer is sent.
  EXPECT_TRUE(c.Closed());
}

TEST_F(ServerTest, BodyLimitOfReadAll) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* body;
  } cases[] = {
      {"fits", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde", 200,
       "got abcde"},
      {"declared too large", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" +
                                 std::string(100, 'a'),
       413, "http: request body too large\n"},
      {"chunked too large",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n",
       413, "http: request body too large\n"},
      {"chunked fits",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200, "got abcde"},
  };
  Client c(port_);  // one connection: every rest of a body must be skipped
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Each 413 answer still keeps the connection open, so the unread rest of an oversized body
    // must be skipped before the next request is parsed.
    auto res = c.RoundTrip(cs.request);
    EXPECT_EQ(res.result_int(), cs.status);
    EXPECT_EQ(res.body(), cs.body);
    EXPECT_TRUE(res.keep_alive());
  }
  // A final GET proves the stream stayed in step after all four bodies.
  EXPECT_EQ(c.RoundTrip("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").body(), "hello");
}

TEST_F(ServerTest, UnreadBodyIsSkippedOrClosesTheConnection) {
  Client small(port_);
  // /hello never reads the body; the 3 unread bytes are skipped and the connection stays usable.
  auto res = small.RoundTrip("POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz");
  EXPECT_TRUE(res.keep_alive());
  EXPECT_EQ(small.RoundTrip("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").body(), "hello");

  Client large(port_);
  // The client announces 5,000,000 bytes but sends none; the server still answers and then refuses
  // to keep the connection.
  large.Send("POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n");
  boost::system::error_code ec;
  auto big = large.Read(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(big.body(), "hello");
  EXPECT_FALSE(big.keep_alive());
}

TEST_F(ServerTest, ExpectContinueOnlyWhenTheBodyIsRead) {
  Client c(port_);
  c.Send("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  boost::system::error_code ec;
  // The 100 interim response arrives as its own message, before the client has sent any body.
  auto interim = c.Read(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(interim.result_int(), 100);
  c.Send("xyz");
  auto res = c.Read(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.body(), "got xyz");
  EXPECT_TRUE(res.keep_alive());

  // Not read: no 100, and the body the client holds back cannot be skipped.
  Client unread(port_);
  // /hello never reads its body, so no 100 is sent and the answer comes straight away.
  unread.Send("POST /hello HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  auto direct = unread.Read(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(direct.result_int(), 200);
  // The client is holding its body back, so the server cannot skip it and must not keep the
  // connection.
  EXPECT_FALSE(direct.keep_alive());
}

TEST_F(ServerTest, HandlerExceptionGives500AndServingGoesOn) {
  Client c(port_);
  auto res = c.RoundTrip("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(res.result_int(), 500);
  {
    std::lock_guard lock(mu_);
    // The callback receives the exception's what() text.
    EXPECT_EQ(exceptions_, std::vector<std::string>{"boom"});
  }
  // The same connection still serves the next request.
  EXPECT_EQ(c.RoundTrip("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").body(), "hello");
}

TEST_F(ServerTest, BadRequestsAreRefusedAndClosed) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"garbage", "HELLO\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\n\r\n", 400},
      {"huge head", "GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Client c(port_);
    c.Send(cs.request);
    boost::system::error_code ec;
    auto res = c.Read(ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), cs.status);
    // Each refusal is followed by the server closing the connection.
    EXPECT_TRUE(c.Closed());
  }
}

TEST(ListenAddress, Forms) {
  struct Case {
    const char* addr;
    const char* host;  // nullptr = invalid
    uint16_t port;
  } cases[] = {
      {":9080", "", 9080},      {"127.0.0.1:0", "127.0.0.1", 0}, {"[::1]:80", "::1", 80},
      {"localhost:1", "127.0.0.1", 1}, {"9080", nullptr, 0},   {":", nullptr, 0},
      {":70000", nullptr, 0},   {":80x", nullptr, 0},           {"[::1:80", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto a = ParseListenAddress(c.addr);
    ASSERT_EQ(a.has_value(), c.host != nullptr) << c.addr;
    if (!a) continue;
    EXPECT_EQ(a->host, c.host) << c.addr;
    EXPECT_EQ(a->port, c.port) << c.addr;
  }
}

TEST_F(ServerTest, ListenOnATakenPortFails) {
  // A second server on the fixture's executor tries to bind the port the first one already holds.
  Server other(io_.get_executor(), TestRoutes(slow_started_));
  std::string addr = "127.0.0.1:" + std::to_string(port_);
  auto st = other.Listen(addr);
  ASSERT_FALSE(st);
  // The error names the operation, the address and the system error text.
  EXPECT_EQ(st.error().Message(), "listen tcp " + addr + ": bind: address already in use");
}

TEST_F(ServerTest, ShutdownClosesIdleConnectionsAndLetsRequestsFinish) {
  Client idle(port_);
  EXPECT_EQ(idle.RoundTrip("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").body(), "hello");
  Client busy(port_);
  // busy stays mid-request while shutdown begins; idle is kept open between requests.
  busy.Send("GET /slow?ms=300 HTTP/1.1\r\nHost: x\r\n\r\n");
  WaitForSlowStart();

  // Shutdown succeeds here because the 300 ms request finishes well inside the 5 s budget.
  EXPECT_TRUE(Shutdown(5s));
  EXPECT_TRUE(idle.Closed());
  boost::system::error_code ec;
  auto res = busy.Read(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.body(), "slow done");
  // The request that was in flight finishes, but its answer tells the client the connection will
  // close.
  EXPECT_FALSE(res.keep_alive());
  ASSERT_EQ(served_.wait_for(2s), std::future_status::ready);
  // Serve returns a success status after an orderly shutdown.
  EXPECT_TRUE(served_.get());  // an orderly stop is no serving error
  // The listener is closed, so a new connection is refused.
  EXPECT_THROW(Client{port_}, boost::system::system_error);
}

TEST_F(ServerTest, ShutdownPastTheDeadlineFails) {
  Client busy(port_);
  busy.Send("GET /slow?ms=3000 HTTP/1.1\r\nHost: x\r\n\r\n");
  WaitForSlowStart();
  // The 3000 ms request outlasts the 100 ms budget, so Shutdown returns the deadline error.
  auto st = Shutdown(100ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "context deadline exceeded");
}

// Serves one file as a FileBody, the way the static route does.
Handler FileRoute(std::string path) {
  return [path](ResponseWriter& w, Request&) -> asio::awaitable<void> {
    // The file is opened again for each request, so the path must exist for as long as the server
    // serves it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      WriteError(w, "no file", 500);
    } else {
      // The body is the descriptor plus the size from fstat, and the server sends that many bytes.
      w.WriteFile(FileBody(fd, static_cast<std::uint64_t>(st.st_size)));
    }
    co_return;
  };
}

// Several contexts, one thread each: large file bodies go out whole on connections of either
// context, keep-alive holds after them, and shutdown reaches idle connections on every context.
TEST(PooledServer, FileBodiesAndShutdownAcrossContexts) {
  char path[] = "/tmp/server_test_file_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content(3 << 20, '\0');  // larger than a socket buffer: sendfile must wait
  // A repeating a–z pattern makes any missing, repeated or reordered bytes show up in the
  // comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);

  ContextPool pool(2);
  // The server built on the pool spreads its connections over the pool's contexts.
  Server server(pool, FileRoute(path));
  ASSERT_TRUE(server.Listen("127.0.0.1:0"));
  auto served = asio::co_spawn(pool.Context(0), server.Serve(), asio::use_future);
  // Serve is queued on context 0 before the pool's threads start.
  pool.Start();

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(server.Port()));
    // Two rounds on each connection show that keep-alive holds after a file body has been sent in
    // full.
    for (int round = 0; round < 2; ++round) {
      auto res = clients.back()->RoundTrip("GET /f HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_EQ(res.result_int(), 200);
      EXPECT_EQ(res[bhttp::field::content_length], std::to_string(content.size()));
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 3 MiB strings.
      EXPECT_TRUE(res.body() == content) << "connection " << i << ", round " << round;
      EXPECT_TRUE(res.keep_alive());
    }
  }
  // HEAD states the length and sends no bytes of the file.
  clients[0]->Send("HEAD /f HTTP/1.1\r\nHost: x\r\n\r\n");
  boost::system::error_code ec;
  auto head = clients[0]->ReadHead(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(head[bhttp::field::content_length], std::to_string(content.size()));
  // The next GET on the same connection reads exactly the file's bytes, which shows the HEAD
  // answer sent no file data.
  EXPECT_EQ(clients[0]->RoundTrip("GET /f HTTP/1.1\r\nHost: x\r\n\r\n").body().size(), content.size());

  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Shutdown started from context 1 must still close idle connections that belong to context 0.
  EXPECT_TRUE(asio::co_spawn(pool.Context(1), server.Shutdown(deadline), asio::use_future).get());
  for (auto& c : clients) EXPECT_TRUE(c->Closed());
  ASSERT_EQ(served.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(served.get());
  ::unlink(path);
}

}  // namespace
}  // namespace http
