/*
 * Reports the build's OSTREL_VERSION, or "dev" when none was defined.
 */
#include "version/version.hpp"

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "dev"
#endif

namespace version {

std::string_view String() { return OSTREL_VERSION; }

}  // namespace version
