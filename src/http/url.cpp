/*
 * Turns a request target into a decoded path and raw query, and escapes or normalises paths.
 * ParseTarget strips any scheme and authority, splits at the first '?', drops a '#' fragment from
 * both parts, and only then percent-decodes the path. EscapePath re-escapes every byte that
 * IsPathChar rejects. CleanPath works on text alone and never asks the file system.
 */
#include "http/url.hpp"

#include <vector>

namespace http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that may stand unescaped in a path (RFC 3986 pchar plus '/').
bool IsPathChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '@': case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

base::Result<std::string> PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both hex digits must exist: "%4" at the end gives hi = -1 and fails instead of reading past
    // the input.
    int hi = i + 2 < in.size() ? HexValue(in[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(in[i + 2]) : -1;
    if (lo < 0) {
      // The message quotes at most three bytes and never runs past the end: for "a%G" it quotes
      // "%G".
      size_t n = std::min<size_t>(3, in.size() - i);
      return base::Fail("invalid URL escape \"" + std::string(in.substr(i, n)) + "\"");
    }
    // For example, "%2F" gives 2*16+15 = 47, a '/', which then separates segments like a literal
    // slash.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

base::Result<Target> ParseTarget(std::string_view target) {
  if (target.empty()) return base::Fail("empty request target");
  if (target.front() != '/') {
    // Absolute form: drop "scheme://authority".
    auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
      return base::Fail("invalid request target");
    }
    auto path_start = target.find_first_of("/?", scheme_end + 3);
    if (path_start == std::string_view::npos) {
      target = "/";
    } else if (target[path_start] == '?') {
      std::string rooted(1, '/');
      rooted.append(target.substr(path_start));
      return ParseTarget(rooted);
    } else {
      target = target.substr(path_start);
    }
  }
  Target out;
  std::string_view raw_path = target;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    raw_path = target.substr(0, q);
    out.raw_query = std::string(target.substr(q + 1));
  }
  if (auto hash = out.raw_query.find('#'); hash != std::string::npos) out.raw_query.resize(hash);
  if (auto hash = raw_path.find('#'); hash != std::string_view::npos) {
    raw_path = raw_path.substr(0, hash);
  }
  // Decoding comes after the split, so "/a%3Fb" keeps '?' inside the path instead of starting a
  // query.
  auto path = PercentDecode(raw_path);
  if (!path) return std::unexpected(path.error());
  out.path = std::move(*path);
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (IsPathChar(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble, then low nibble: a space (0x20) becomes "%20". The unsigned char keeps bytes
      // above 0x7F from sign-extending.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t pos = 0;
  // The `<=` lets the segment after the last slash be read, and an empty input still makes one
  // pass.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    if (seg == "..") {
      // A ".." at the top is dropped, so "/../x" cleans to "/x".
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    pos = slash + 1;
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (auto seg : kept) {
    out.push_back('/');
    out.append(seg);
  }
  // This returns before path.back(), so an empty input is never indexed. For example,
  // "/a//b/../c/" keeps a and c and ends as "/a/c/".
  if (out.empty()) return "/";
  // A trailing slash names a directory: keep it.
  if (path.back() == '/') out.push_back('/');
  return out;
}

}  // namespace http
