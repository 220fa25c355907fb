#pragma once
// Runs a handler to completion on a private io_context, for tests without sockets.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/buffered_response.hpp"
#include "http/handler.hpp"
#include "http/url.hpp"

namespace http::test_util {

inline Request MakeRequest(std::string method, std::string target, Headers headers = {}) {
  Request req;
  req.method = std::move(method);
  req.target = target;
  auto t = ParseTarget(target);
  if (t) {
    req.path = t->path;
    req.raw_query = t->raw_query;
  }
  req.headers = std::move(headers);
  return req;
}

inline BufferedResponseWriter RunHandler(const Handler& h, Request& req) {
  BufferedResponseWriter w;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, h(w, req), boost::asio::detached);
  io.run();
  return w;
}

// Everything the answer's body holds: the bytes written, then a file body read in.
inline std::string BodyOf(const BufferedResponseWriter& w) {
  std::string out = w.body();
  if (w.file()) {
    auto data = w.file().ReadAll();
    out += data ? *data : "<unreadable file>";
  }
  return out;
}

inline Headers MakeHeaders(std::initializer_list<std::pair<std::string, std::string>> fields) {
  Headers h;
  for (const auto& [k, v] : fields) h.Add(k, v);
  return h;
}

}  // namespace http::test_util
