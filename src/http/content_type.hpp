#pragma once
#include <string_view>

namespace http {

// The Content-Type for a file name, by its extension (case-insensitive);
// "application/octet-stream" when the extension is unknown.
std::string_view ContentTypeFor(std::string_view filename);

}  // namespace http
