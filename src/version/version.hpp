#pragma once
#include <string_view>

namespace version {

// The build version string, fixed when the binary is built.
std::string_view String();

}  // namespace version
