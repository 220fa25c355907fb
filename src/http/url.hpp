#pragma once
// Request-target parsing and the path helpers the router and the static route share.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace http {

struct Target {
  std::string path;       // percent-decoded, starts with "/"
  std::string raw_query;  // after '?', as received
};

// Accepts origin form ("/a/b?q") and absolute form ("http://host/a?q"); a bad percent
// escape or another form is an error (the server answers 400).
base::Result<Target> ParseTarget(std::string_view target);

// Decodes %XX escapes; "+" stays as it is (paths, not form data).
base::Result<std::string> PercentDecode(std::string_view in);

// Escapes what may not stand in a path of a URL (controls, space, '%', '?', '#', non-ASCII...).
std::string EscapePath(std::string_view path);

// Repeated slashes collapsed, "." and ".." resolved, never above the root; a trailing slash
// is kept. "" becomes "/".
std::string CleanPath(std::string_view path);

}  // namespace http
