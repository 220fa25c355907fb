/*
 * Builds the head of a buffered answer into a caller-owned string: the status line, the handler's
 * fields after filtering, then the framing fields the server itself decides. The returned kind
 * tells the caller whether byte data, a file or nothing must follow the head.
 */
#include "http/response_head.hpp"

#include <utility>  // before Asio: Boost 1.74 misses it with coroutines

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace http {
namespace {

namespace bhttp = boost::beast::http;

void AppendNumber(std::string& out, std::uint64_t v) {
  // 24 bytes exceed the 20 digits of the largest 64-bit value, so to_chars cannot run out of room
  // and its error code is left unchecked.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, end);
}

bool UsableName(std::string_view name) {
  // The explicit length 5 keeps the NUL inside the set of rejected characters.
  return !name.empty() && name.find_first_of(std::string_view("\r\n:\0 ", 5)) == std::string_view::npos;
}

// Header values must not split the answer.
void AppendSanitized(std::string& out, std::string_view v) {
  const size_t start = out.size();
  out.append(v);
  for (size_t i = start; i < out.size(); ++i) {
    char& c = out[i];
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  AppendSanitized(out, value);
  out.append("\r\n");
}

}  // namespace

BodyKind AppendResponseHead(std::string& out, const BufferedResponseWriter& w,
                            const ResponseFraming& framing) {
  int status = w.Status();
  // A status such as 42 or 1000 would not fill the three-digit status code, so it becomes 500.
  if (status < 100 || status > 999) status = 500;
  out.append(framing.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  AppendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  out.append(bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status))));
  out.append("\r\n");

  const bool bodiless = status / 100 == 1 || status == 204 || status == 304;
  // A HEAD handler may state the length of the GET answer itself.
  const bool keep_stated_length = framing.head && !bodiless;
  bool length_stated = false;
  for (const auto& [name, value] : w.headers().All()) {
    if (!UsableName(name) || EqualsIgnoreCase(name, "Transfer-Encoding") ||
        EqualsIgnoreCase(name, "Connection")) {
      continue;
    }
    if (EqualsIgnoreCase(name, "Content-Length")) {
      if (!keep_stated_length) continue;
      length_stated = true;
    }
    AppendField(out, name, value);
  }

  BodyKind kind = BodyKind::kNone;
  if (!bodiless) {
    // A file body is sized from the file and takes precedence over byte data.
    const std::uint64_t size = w.file() ? w.file().size() : w.body().size();
    if (!length_stated) {
      out.append("Content-Length: ");
      AppendNumber(out, size);
      out.append("\r\n");
    }
    // A HEAD answer states the length but sends no body, and an empty body needs no second write.
    if (!framing.head && size > 0) kind = w.file() ? BodyKind::kFile : BodyKind::kBytes;
  }
  // HTTP/1.1 defaults to keep-alive and 1.0 to close, so a field is written only when the choice
  // differs from that default.
  if (framing.version >= 11 && !framing.keep_alive) out.append("Connection: close\r\n");
  if (framing.version == 10 && framing.keep_alive) out.append("Connection: keep-alive\r\n");
  out.append("\r\n");
  return kind;
}

}  // namespace http
