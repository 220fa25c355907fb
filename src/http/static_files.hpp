#pragma once
// Files under a root directory. A path with any segment that begins with "." is answered 404,
// the same as a missing file, so hidden files (.env, .git) never leak; nothing outside the
// root is served, symlinks included. A directory gives its index.html or a listing.
#include <cstdint>
#include <filesystem>

#include "http/handler.hpp"

namespace http {

// Files are read whole into the response; larger ones are refused with 500.
inline constexpr std::uintmax_t kMaxStaticFileBytes = 64u << 20;

// Answers one request from the files under root (GET and HEAD; other methods get 405 on an
// existing file). Uses req.path, which the server has percent-decoded.
void ServeStatic(const std::filesystem::path& root, const Request& req, ResponseWriter& w);

Handler StaticFiles(std::filesystem::path root);

// "&<>\"'" replaced by character references.
std::string HtmlEscape(std::string_view s);

}  // namespace http
