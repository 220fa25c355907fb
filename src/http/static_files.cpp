#include "http/static_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "http/content_type.hpp"
#include "http/url.hpp"

namespace http {
namespace fs = std::filesystem;

namespace {

bool HasDotSegment(std::string_view path) {
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos && path[pos] == '.') return true;
    pos = slash + 1;
  }
  return false;
}

// The path with every symlink, "." and ".." resolved, when it exists.
std::optional<std::string> RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// True when `p` is `root` or lies below it; both canonical.
bool Contains(std::string_view root, std::string_view p) {
  if (root == "/") return true;
  return p.starts_with(root) && (p.size() == root.size() || p[root.size()] == '/');
}

// The canonical form of p when it exists inside root; nullopt otherwise.
std::optional<std::string> ResolveInside(const std::string& root, const std::string& p) {
  auto resolved = RealPath(p);
  if (!resolved || !Contains(root, *resolved)) return std::nullopt;
  return resolved;
}

asio::awaitable<void> Done() { co_return; }

void NotFound(ResponseWriter& w) { WriteError(w, "404 page not found", 404); }

void WriteFile(const std::string& file, const Request& req, ResponseWriter& w) {
  // Non-blocking and no controlling terminal: whatever sits at the path, opening it must not
  // hang or have side effects; the type is checked on what was opened.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return NotFound(w);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotFound(w);
  }
  FileBody body(fd, static_cast<std::uint64_t>(st.st_size));
  const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1);
  w.Header().Set("Content-Type", ContentTypeFor(name));
  w.Header().Set("Content-Length", std::to_string(body.size()));
  if (req.method == "HEAD") {
    w.WriteHeader(200);
    return;
  }
  w.WriteFile(std::move(body));
}

void WriteListing(const std::string& dir, std::string_view url_path, const Request& req,
                  ResponseWriter& w) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.starts_with('.')) continue;  // would be answered 404 anyway
    std::error_code dec;
    if (it->is_directory(dec)) name += '/';
    names.push_back(std::move(name));
  }
  if (ec) return WriteError(w, "cannot list directory", 500);
  std::sort(names.begin(), names.end());
  std::string title = "Index of " + HtmlEscape(url_path);
  std::string html = "<!doctype html>\n<meta charset=\"utf-8\">\n<title>" + title +
                     "</title>\n<h1>" + title + "</h1>\n<pre>\n";
  for (const auto& name : names) {
    // "./" keeps a name such as "javascript:x" from reading as a scheme.
    html += "<a href=\"./" + HtmlEscape(EscapePath(name)) + "\">" + HtmlEscape(name) + "</a>\n";
  }
  html += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Content-Length", std::to_string(html.size()));
  w.WriteHeader(200);
  if (req.method != "HEAD") w.Write(html);
}

}  // namespace

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

void Serve(const std::string& root, const Request& req, ResponseWriter& w) {
  const std::string& path = req.path;
  std::string target = root;
  target += path;
  struct stat st {};
  const auto resolved = ResolveInside(root, target);
  if (!resolved || ::stat(resolved->c_str(), &st) != 0) return NotFound(w);
  const bool is_dir = S_ISDIR(st.st_mode);
  if (!is_dir && !S_ISREG(st.st_mode)) return NotFound(w);  // no FIFOs, devices
  if (req.method != "GET" && req.method != "HEAD") {
    w.Header().Set("Allow", "GET, HEAD");
    return WriteError(w, "method not allowed", 405);
  }
  if (!is_dir) return WriteFile(*resolved, req, w);
  if (!path.ends_with('/')) {
    // Relative links of a listing or an index.html need the trailing slash.
    std::string location = EscapePath(path + "/");
    if (!req.raw_query.empty()) location += "?" + req.raw_query;
    w.Header().Set("Location", location);
    w.WriteHeader(301);
    return;
  }
  if (auto index = ResolveInside(root, *resolved + "/index.html");
      index && ::stat(index->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    return WriteFile(*index, req, w);
  }
  WriteListing(*resolved, path, req, w);
}

// Checks what any request path must pass before the file system is asked.
bool Admissible(const Request& req, ResponseWriter& w) {
  const std::string& path = req.path;
  if (path.find('\0') != std::string::npos || !path.starts_with('/')) {
    WriteError(w, "invalid path", 400);
    return false;
  }
  if (HasDotSegment(path)) {
    NotFound(w);
    return false;
  }
  return true;
}

}  // namespace

void ServeStatic(const fs::path& root, const Request& req, ResponseWriter& w) {
  if (!Admissible(req, w)) return;
  auto canon_root = RealPath(root.native());
  if (!canon_root) return NotFound(w);
  Serve(*canon_root, req, w);
}

// Not a coroutine: the work is synchronous, so no frame outlives the call.
Handler StaticFiles(fs::path root) {
  // Resolved once: the root does not move while serving. A root missing now is looked up
  // again on each request.
  auto canon_root = RealPath(root.native());
  return [root = std::move(root), canon_root = std::move(canon_root)](
             ResponseWriter& w, Request& req) -> asio::awaitable<void> {
    if (!canon_root) {
      ServeStatic(root, req, w);
    } else if (Admissible(req, w)) {
      Serve(*canon_root, req, w);
    }
    return Done();
  };
}

}  // namespace http
