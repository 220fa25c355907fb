/*
 * Tests AppendResponseHead, which turns a buffered handler answer and the connection's framing
 * into HTTP response head bytes. It also reports which kind of body must follow. The Answer helper
 * builds writers the way a handler leaves them. Each table case fixes the exact head text: the
 * status line, the handler's fields with framing fields replaced or dropped, Content-Length, and
 * Connection. A second test covers a file body, whose size takes the place of any stated length
 * except on HEAD.
 */
#include "http/response_head.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace http {
namespace {

// A writer with a status, header fields and a body, as a handler would leave it.
BufferedResponseWriter Answer(int status, std::initializer_list<std::pair<const char*, const char*>> fields,
                              std::string_view body = "") {
  // A status of 0 skips WriteHeader, so the writer's default 200 is used; an empty body skips
  // Write altogether.
  BufferedResponseWriter w;
  for (const auto& [k, v] : fields) w.Header().Add(k, v);
  if (status != 0) w.WriteHeader(status);
  if (!body.empty()) w.Write(body);
  return w;
}

TEST(ResponseHead, Framing) {
  struct Case {
    const char* name;
    BufferedResponseWriter w;
    // The braces hold, in the order the cases use, the version as 11 or 10, whether the request
    // was HEAD, and whether the connection stays open.
    ResponseFraming framing;
    const char* head;
    // The body kind the caller must send after the head: kBytes only when a non-empty byte body is
    // sent, and kNone for HEAD, 204/304 or a zero-length body.
    BodyKind kind;
  } cases[] = {
      {"plain 200", Answer(0, {{"Content-Type", "text/plain"}}, "hi"), {11, false, true},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n", BodyKind::kBytes},
      {"stated length replaced by the real one",
       Answer(200, {{"content-length", "99"}, {"X-A", "1"}}, "abc"), {11, false, true},
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 3\r\n\r\n", BodyKind::kBytes},
      {"HEAD keeps the handler's length", Answer(200, {{"Content-Length", "5"}}), {11, true, true},
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", BodyKind::kNone},
      {"HEAD states the body's length", Answer(200, {}, "abcd"), {11, true, true},
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", BodyKind::kNone},
      {"204 has no length and no body", Answer(204, {{"Content-Length", "3"}, {"Vary", "Origin"}}, "abc"),
       {11, false, true}, "HTTP/1.1 204 No Content\r\nVary: Origin\r\n\r\n", BodyKind::kNone},
      {"304 too", Answer(304, {}), {11, false, true}, "HTTP/1.1 304 Not Modified\r\n\r\n", BodyKind::kNone},
      {"close on 1.1", Answer(404, {}, "x"), {11, false, false},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\nConnection: close\r\n\r\n", BodyKind::kBytes},
      {"keep-alive on 1.0", Answer(200, {}), {10, false, true},
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n", BodyKind::kNone},
      {"close is 1.0's default", Answer(200, {}), {10, false, false},
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", BodyKind::kNone},
      {"handler's framing fields dropped",
       Answer(200, {{"Transfer-Encoding", "chunked"}, {"connection", "upgrade"}}), {11, false, true},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", BodyKind::kNone},
      {"no split answers",
       Answer(301, {{"Location", "/a\r\nSet-Cookie: x"}, {"Bad Name", "v"}, {"X:Y", "v"}, {"", "v"}}),
       {11, false, true},
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a  Set-Cookie: x\r\nContent-Length: 0\r\n\r\n",
       BodyKind::kNone},
      {"out-of-range status becomes 500", Answer(42, {}), {11, false, true},
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", BodyKind::kNone},
      {"unknown status keeps its code", Answer(299, {}), {11, false, true},
       "HTTP/1.1 299 <unknown-status>\r\nContent-Length: 0\r\n\r\n", BodyKind::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading "left" must survive, which shows the function appends after existing content.
    std::string out = "left";  // appended to, never cleared
    EXPECT_EQ(AppendResponseHead(out, c.w, c.framing), c.kind);
    EXPECT_EQ(out, std::string("left") + c.head);
  }
}

TEST(ResponseHead, FileBodyStatesTheFileSize) {
  char path[] = "/tmp/response_head_XXXXXX";
  // mkstemp replaces the XXXXXX in path and opens the file; unlinking it right away keeps it
  // usable through fd while leaving nothing behind on disk.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  ASSERT_EQ(::write(fd, "12345", 5), 5);
  BufferedResponseWriter w;
  // A stated length of 999 against a 5-byte file shows which length each kind of request gets.
  w.Header().Set("Content-Length", "999");
  w.WriteFile(FileBody(fd, 5));
  std::string out;
  // For GET the file's size, 5, replaces the stated 999, and the body kind is kFile.
  EXPECT_EQ(AppendResponseHead(out, w, {11, false, true}), BodyKind::kFile);
  EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  // Cleared because AppendResponseHead appends to out.
  out.clear();
  // For HEAD the handler's 999 is kept and no body follows, the same way a byte body's stated
  // length survives on HEAD.
  EXPECT_EQ(AppendResponseHead(out, w, {11, true, true}), BodyKind::kNone);
  EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n");
}

}  // namespace
}  // namespace http
