#pragma once
#include <string>
#include <string_view>

namespace auth {

// s in double quotation marks with backslash escapes for quotation marks, backslashes and
// characters that do not print (\n, \x01, \u2028...); invalid UTF-8 bytes become \xNN.
std::string quote(std::string_view s);

}  // namespace auth
