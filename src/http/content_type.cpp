/*
 * Maps a file name to a Content-Type by matching its extension, case-insensitively, against a
 * fixed table, and falls back to application/octet-stream.
 */
#include "http/content_type.hpp"

#include <array>
#include <utility>

#include "http/handler.hpp"

namespace http {

std::string_view ContentTypeFor(std::string_view filename) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes = {{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"sdp", "application/sdp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"pdf", "application/pdf"},
  }};
  // Only the last path segment is examined, so a dot in a directory name, as in "v1.2/readme",
  // does not count as an extension.
  auto slash = filename.rfind('/');
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  auto dot = filename.rfind('.');
  // A leading dot is not an extension: ".css" and "a/.png" both give application/octet-stream,
  // while "x/Index.HTML" gives ext "HTML", which matches "html".
  if (dot != std::string_view::npos && dot != 0) {
    std::string_view ext = filename.substr(dot + 1);
    for (const auto& [e, type] : kTypes) {
      // A trailing dot leaves an empty extension, which no entry matches.
      if (EqualsIgnoreCase(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace http
