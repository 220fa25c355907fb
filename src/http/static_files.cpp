#include "http/static_files.hpp"

#include <algorithm>
#include <fstream>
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

// True when `p` is `root` or lies below it; both must be canonical.
bool Contains(const fs::path& root, const fs::path& p) {
  auto [ri, pi] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  // A root of "/a/" ends with an empty element that "/a/b" does not have.
  return ri == root.end() || (std::next(ri) == root.end() && ri->empty());
}

// The canonical form of p when it exists inside root; nullopt otherwise.
std::optional<fs::path> ResolveInside(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec || !Contains(root, resolved) || !fs::exists(resolved, ec)) return std::nullopt;
  return resolved;
}

asio::awaitable<void> Done() { co_return; }

void NotFound(ResponseWriter& w) { WriteError(w, "404 page not found", 404); }

void WriteFile(const fs::path& file, const Request& req, ResponseWriter& w) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return NotFound(w);
  if (size > kMaxStaticFileBytes) return WriteError(w, "file too large to serve", 500);
  w.Header().Set("Content-Type", ContentTypeFor(file.filename().native()));
  w.Header().Set("Content-Length", std::to_string(size));
  if (req.method == "HEAD") {
    w.WriteHeader(200);
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::string body(size, '\0');
  if (!in.read(body.data(), static_cast<std::streamsize>(size))) {
    w.Header().Del("Content-Length");
    return WriteError(w, "cannot read file", 500);
  }
  w.WriteHeader(200);
  w.Write(body);
}

void WriteListing(const fs::path& dir, std::string_view url_path, const Request& req,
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

void ServeStatic(const fs::path& root, const Request& req, ResponseWriter& w) {
  const std::string& path = req.path;
  if (path.find('\0') != std::string::npos || !path.starts_with('/')) {
    return WriteError(w, "invalid path", 400);
  }
  if (HasDotSegment(path)) return NotFound(w);
  std::error_code ec;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return NotFound(w);
  auto target = ResolveInside(canon_root, canon_root / fs::path(path.substr(1)));
  if (!target) return NotFound(w);
  bool is_dir = fs::is_directory(*target, ec);
  if (!is_dir && !fs::is_regular_file(*target, ec)) return NotFound(w);  // no FIFOs, devices
  if (req.method != "GET" && req.method != "HEAD") {
    w.Header().Set("Allow", "GET, HEAD");
    return WriteError(w, "method not allowed", 405);
  }
  if (!is_dir) return WriteFile(*target, req, w);
  if (!path.ends_with('/')) {
    // Relative links of a listing or an index.html need the trailing slash.
    std::string location = EscapePath(path + "/");
    if (!req.raw_query.empty()) location += "?" + req.raw_query;
    w.Header().Set("Location", location);
    w.WriteHeader(301);
    return;
  }
  if (auto index = ResolveInside(canon_root, *target / "index.html");
      index && fs::is_regular_file(*index, ec)) {
    return WriteFile(*index, req, w);
  }
  WriteListing(*target, path, req, w);
}

// Not a coroutine: the work is synchronous, so no frame outlives the call.
Handler StaticFiles(fs::path root) {
  return [root = std::move(root)](ResponseWriter& w, Request& req) -> asio::awaitable<void> {
    ServeStatic(root, req, w);
    return Done();
  };
}

}  // namespace http
