// One connection: read a head, hand the request to the handler with the body left unread,
// write the buffered response, repeat while keep-alive holds.
#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <exception>
#include <limits>
#include <vector>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/buffered_response.hpp"
#include "http/response_head.hpp"
#include "http/server_state.hpp"
#include "http/url.hpp"

namespace http {
namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Parser = bhttp::request_parser<bhttp::buffer_body>;
constexpr auto kUse = asio::use_awaitable;

bool IsHttpError(const error_code& ec) {
  return ec.category() == make_error_code(bhttp::error::bad_target).category();
}

// Reads the body of the current request through the connection's parser.
class BodyReader final : public BodySource {
 public:
  BodyReader(Connection& conn, boost::beast::flat_buffer& buffer, std::vector<char>& chunk,
             Parser& parser, bool expect_continue)
      : conn_(conn), buffer_(buffer), chunk_(chunk), parser_(parser), expect_continue_(expect_continue) {}

  asio::awaitable<base::Result<std::string>> ReadAll(size_t max_bytes) override {
    std::string out;
    if (parser_.is_done()) co_return out;
    if (auto cl = parser_.content_length_remaining(); cl && *cl > max_bytes) {
      co_return base::Fail("http: request body too large", kBodyTooLarge);
    }
    if (auto ok = co_await SendContinue(); !ok) co_return std::unexpected(ok.error());
    while (!parser_.is_done()) {
      auto n = co_await ReadChunk();
      if (!n) co_return std::unexpected(n.error());
      if (out.size() + *n > max_bytes) {
        co_return base::Fail("http: request body too large", kBodyTooLarge);
      }
      out.append(chunk_.data(), *n);
    }
    co_return out;
  }

  // Skips what is left of the body; false when the connection cannot be reused.
  asio::awaitable<bool> Discard(size_t limit) {
    if (parser_.is_done()) co_return true;
    // A client waiting for "100 Continue" has not sent the body; it is not wanted.
    if (failed_ || (expect_continue_ && !continue_sent_)) co_return false;
    if (auto cl = parser_.content_length_remaining(); cl && *cl > limit) co_return false;
    size_t total = 0;
    while (!parser_.is_done()) {
      auto n = co_await ReadChunk();
      if (!n) co_return false;
      total += *n;
      if (total > limit) co_return false;
    }
    co_return true;
  }

 private:
  asio::awaitable<base::Status> SendContinue() {
    if (!expect_continue_ || continue_sent_) co_return base::Status{};
    continue_sent_ = true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    error_code ec;
    co_await asio::async_write(conn_.socket, asio::buffer(kContinue.data(), kContinue.size()),
                               asio::redirect_error(kUse, ec));
    if (ec) {
      failed_ = true;
      co_return base::Fail("failed to read request body: " + ec.message(), kBodyReadFailed);
    }
    co_return base::Status{};
  }

  asio::awaitable<base::Result<size_t>> ReadChunk() {
    // Made on the first body read of the connection; most requests carry none.
    if (chunk_.empty()) chunk_.resize(16 * 1024);
    auto& body = parser_.get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    error_code ec;
    co_await bhttp::async_read(conn_.socket, buffer_, parser_, asio::redirect_error(kUse, ec));
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      failed_ = true;
      co_return base::Fail("failed to read request body: " + ec.message(), kBodyReadFailed);
    }
    co_return chunk_.size() - body.size;
  }

  Connection& conn_;
  boost::beast::flat_buffer& buffer_;
  std::vector<char>& chunk_;
  Parser& parser_;
  bool expect_continue_;
  bool continue_sent_ = false;
  bool failed_ = false;
};

// Sends the rest of a file body from the page cache; false when it could not all go out.
asio::awaitable<bool> SendFileBody(Connection& conn, const FileBody& file) {
  const int sock = conn.socket.native_handle();
  off_t offset = 0;
  std::uint64_t left = file.size();
  while (left > 0) {
    const ssize_t n = ::sendfile(sock, file.fd(), &offset, left);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      error_code ec;
      co_await conn.socket.async_wait(asio::ip::tcp::socket::wait_write,
                                      asio::redirect_error(kUse, ec));
      if (ec) co_return false;
      continue;
    }
    co_return false;  // an error, or the file shrank below its stated length
  }
  co_return true;
}

// Writes the head and the body of a buffered answer; false when the connection broke.
asio::awaitable<bool> SendResponse(Connection& conn, std::string& head_buf,
                                   const BufferedResponseWriter& w, const ResponseFraming& framing) {
  head_buf.clear();
  const BodyKind kind = AppendResponseHead(head_buf, w, framing);
  error_code ec;
  if (kind == BodyKind::kFile) {
    // MSG_MORE lets the head leave in the same segment as the start of the file.
    for (size_t sent = 0; sent < head_buf.size();) {
      sent += co_await conn.socket.async_send(asio::buffer(head_buf) + sent, MSG_MORE,
                                              asio::redirect_error(kUse, ec));
      if (ec) co_return false;
    }
    co_return co_await SendFileBody(conn, w.file());
  }
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head_buf), asio::const_buffer()};
  if (kind == BodyKind::kBytes) buffers[1] = asio::buffer(w.body());
  co_await asio::async_write(conn.socket, buffers, asio::redirect_error(kUse, ec));
  co_return !ec;
}

// Closes after a final answer: stop sending, then read what the client still sends for a
// moment, so that a reset does not destroy the answer before the client reads it.
asio::awaitable<void> CloseGracefully(std::shared_ptr<Connection> conn) {
  error_code ec;
  conn->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (!ec) {
    asio::steady_timer timer(conn->socket.get_executor());
    timer.expires_after(std::chrono::milliseconds(500));
    timer.async_wait([conn](const error_code& e) {
      error_code ignored;
      if (!e) conn->socket.close(ignored);
    });
    std::array<char, 4096> sink;
    for (size_t total = 0; total < 256 * 1024;) {
      size_t n = co_await conn->socket.async_read_some(asio::buffer(sink),
                                                        asio::redirect_error(kUse, ec));
      if (ec) break;
      total += n;
    }
    timer.cancel();
  }
  conn->socket.close(ec);
}

asio::awaitable<void> WriteBare(Connection& conn, int status, std::string_view text) {
  BufferedResponseWriter w;
  WriteError(w, text, status);
  std::string head;
  co_await SendResponse(conn, head, w, ResponseFraming{11, false, false});
}

Request MakeRequest(const Parser::value_type& head, Target target) {
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.path = std::move(target.path);
  req.raw_query = std::move(target.raw_query);
  for (const auto& f : head) req.headers.Add(f.name_string(), f.value());
  return req;
}

// What a connection keeps between requests, so that a warm connection allocates little.
struct Scratch {
  boost::beast::flat_buffer buffer;  // bytes read ahead of the parser
  std::vector<char> chunk;           // body chunks, made on the first body read
  std::string head;                  // the head of the answer being sent
};

// Serves one request whose head is parsed; returns whether the connection stays open.
asio::awaitable<bool> ServeRequest(ServerState& st, Connection& conn, Scratch& scratch,
                                   Parser& parser) {
  const auto& head = parser.get();
  auto target = ParseTarget(head.target());
  if (!target) {
    co_await WriteBare(conn, 400, "400 Bad Request: " + target.error().Message());
    co_return false;
  }
  Request req = MakeRequest(head, std::move(*target));
  bool expect_continue = EqualsIgnoreCase(req.headers.Get("Expect"), "100-continue");
  BodyReader body(conn, scratch.buffer, scratch.chunk, parser,
                  expect_continue && head.version() >= 11);
  req.body = &body;

  BufferedResponseWriter w;
  bool threw = false;
  try {
    co_await st.handler(w, req);
  } catch (const std::exception& e) {
    threw = true;
    if (st.options.on_handler_exception) st.options.on_handler_exception(e.what());
  } catch (...) {
    threw = true;
    if (st.options.on_handler_exception) st.options.on_handler_exception("unknown exception");
  }
  bool keep = head.keep_alive() && !conn.closing;
  if (threw) {
    // Half an answer cannot be trusted: send it only if nothing was written, as a 500.
    if (w.HeaderWritten()) co_return false;
    WriteError(w, "internal server error", 500);
  }
  if (keep) keep = co_await body.Discard(st.options.discard_limit);

  const ResponseFraming framing{head.version(), req.method == "HEAD", keep};
  const bool sent = co_await SendResponse(conn, scratch.head, w, framing);
  co_return keep && sent;
}

}  // namespace

asio::awaitable<void> RunConnection(std::shared_ptr<ServerState> st,
                                    std::shared_ptr<Connection> conn, std::uint64_t id) {
  struct Unregister {
    ServerState& st;
    std::uint64_t id;
    ~Unregister() {
      std::lock_guard lock(st.mu);
      st.connections.erase(id);
    }
  } unregister{*st, id};

  Scratch scratch;
  error_code opt_ec;
  // Answers go out whole in one write, so Nagle's delay would only hold them back; file
  // bodies are sent with sendfile, which needs the descriptor non-blocking.
  conn->socket.set_option(asio::ip::tcp::no_delay(true), opt_ec);
  conn->socket.native_non_blocking(true, opt_ec);
  bool graceful = true;
  while (!conn->closing) {
    Parser parser;  // fresh per request
    parser.header_limit(st->options.header_limit);
    // The handler sets its own limit through ReadAll. Not boost::none: Beast 1.74 compares
    // the Content-Length against the empty optional and refuses every body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    conn->idle = true;
    co_await bhttp::async_read_header(conn->socket, scratch.buffer, parser, asio::redirect_error(kUse, ec));
    conn->idle = false;
    if (ec == bhttp::error::header_limit) {
      co_await WriteBare(*conn, 431, "431 Request Header Fields Too Large");
      break;
    }
    if (ec) {
      if (IsHttpError(ec) && ec != bhttp::error::end_of_stream &&
          ec != bhttp::error::partial_message) {
        co_await WriteBare(*conn, 400, "400 Bad Request");
      } else {
        graceful = false;  // the peer went away or shutdown closed an idle connection
      }
      break;
    }
    if (!co_await ServeRequest(*st, *conn, scratch, parser)) break;
  }
  if (graceful && conn->socket.is_open()) {
    co_await CloseGracefully(conn);
  } else {
    error_code ignored;
    conn->socket.close(ignored);
  }
}

}  // namespace http
