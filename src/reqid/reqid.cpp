/*
 * Request-id middleware: serve reads the caller's X-Request-Id, keeps it when it parses as a
 * version-4 UUID or a ULID-style text, and otherwise makes a new UUID. The chosen id goes into the
 * response header and into the request context before the wrapped handler runs, and
 * RequestIDFromContext reads it back from there.
 */
#include "reqid/reqid.hpp"

#include <memory>
#include <utility>

#include "base/uuid.hpp"

namespace reqid {
namespace {

// Checked first in IsValid, so oversized input is turned away before any pattern scan; both
// accepted forms are much shorter than this.
constexpr size_t kMaxIDBytes = 100;
constexpr size_t kUUIDLength = 36;
constexpr size_t kULIDLength = 26;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Crockford base32 in either case: digits and letters except I, L, O and U.
bool isCrockford(char c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  return c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

// xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx, hex digits in any case.
bool isUUIDv4(std::string_view s) {
  if (s.size() != kUUIDLength) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Example "123e4567-e89b-42d3-a456-426614174000": dashes at 8, 13, 18 and 23, the version
    // digit '4' at 14 and the variant 'a' at 19, and a hex digit at every other position.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b' && c != 'A' && c != 'B') return false;
    } else if (!isHex(c)) {
      return false;
    }
  }
  return true;
}

// 26 characters, the first 0-7 so that the 128-bit value cannot overflow.
bool isULID(std::string_view s) {
  if (s.size() != kULIDLength) return false;
  // 26 characters of 5 bits each make 130 bits, so the first character may carry only 3 of them,
  // which allows '0' to '7'.
  if (s[0] < '0' || s[0] > '7') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (!isCrockford(s[i])) return false;
  }
  return true;
}

http::asio::awaitable<void> serve(std::shared_ptr<const http::Handler> next, http::ResponseWriter& w,
                            http::Request& r) {
  const std::string_view sent = r.headers.Get("X-Request-Id");
  std::string id = IsValid(sent) ? std::string(sent) : New();
  // Set before the handler runs so that error answers carry it too.
  w.Header().Set("X-Request-Id", id);
  r.ctx = WithRequestID(r.ctx, std::move(id));
  co_await (*next)(w, r);
}

}  // namespace

bool IsValid(std::string_view id) {
  if (id.empty() || id.size() > kMaxIDBytes) return false;
  return isUUIDv4(id) || isULID(id);
}

std::string New() { return base::NewUUIDv4(); }

base::RequestContext WithRequestID(const base::RequestContext& ctx, std::string id) {
  return ctx.With(kRequestIdKey, std::move(id));
}

std::string RequestIDFromContext(const base::RequestContext& ctx) {
  const std::string* id = ctx.Get<std::string>(kRequestIdKey);
  return id ? *id : std::string();
}

http::Handler Middleware(http::Handler next) {
  // The handler is shared rather than copied into each call. serve takes the pointer by value, so
  // the coroutine keeps the handler alive while it is suspended.
  auto shared = std::make_shared<const http::Handler>(std::move(next));
  return [shared](http::ResponseWriter& w, http::Request& r) { return serve(shared, w, r); };
}

}  // namespace reqid
