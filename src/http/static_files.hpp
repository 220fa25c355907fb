#pragma once
// Files under a root directory. A path with any segment that begins with "." is answered 404,
// the same as a missing file, so hidden files (.env, .git) never leak; nothing outside the
// root is served, symlinks included. A directory gives its index.html or a listing. Files go
// out as a FileBody, never read whole into memory, so their size is not limited.
#include <cstdint>
#include <filesystem>

#include "http/handler.hpp"

namespace http {

// Answers one request from the files under root (GET and HEAD; other methods get 405 on an
// existing file). Uses req.path, which the server has percent-decoded.
void ServeStatic(const std::filesystem::path& root, const Request& req, ResponseWriter& w);

Handler StaticFiles(std::filesystem::path root);

// "&<>\"'" replaced by character references.
std::string HtmlEscape(std::string_view s);

}  // namespace http
