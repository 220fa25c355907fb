/*
 * Sends one HTTP/1.1 POST over a fresh blocking TCP connection with its own io_context, and
 * returns the status, body and Location header. Each step that can fail returns an error naming
 * that step and the target or host.
 */
#include "http_client.hpp"

#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace fanout {

namespace asio = boost::asio;
namespace http = boost::beast::http;

base::Result<HttpReply> HttpPost(const std::string& host, uint16_t port, const std::string& target,
                                 const std::string& authorization, const std::string& contentType,
                                 const std::string& body) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // `host` must be a numeric address; no name resolution is done, so a name such as localhost
  // fails here.
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return base::Fail("bad host " + host + ": " + ec.message());
  socket.connect({address, port}, ec);
  if (ec) return base::Fail("connect " + host + ": " + ec.message());

  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, host);
  req.set(http::field::content_type, contentType);
  if (!authorization.empty()) req.set(http::field::authorization, "Bearer " + authorization);
  req.body() = body;
  // Sets Content-Length from the body.
  req.prepare_payload();
  http::write(socket, req, ec);
  if (ec) return base::Fail("write " + target + ": " + ec.message());

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A response body over 1 MiB makes the read fail.
  parser.body_limit(1 << 20);
  http::read(socket, buffer, parser, ec);
  if (ec) return base::Fail("read " + target + ": " + ec.message());
  const auto& res = parser.get();
  HttpReply reply;
  reply.status = res.result_int();
  reply.body = res.body();
  // `location` stays empty when the reply has no Location header.
  if (auto it = res.find(http::field::location); it != res.end()) reply.location = std::string(it->value());
  // A shutdown error is ignored; the reply is already complete, and the socket closes when it
  // leaves scope.
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  return reply;
}

}  // namespace fanout
