#pragma once
#include <cstdlib>
#include <string>

namespace base {

// The value of an environment variable, or "" when it is unset.
inline std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace base
