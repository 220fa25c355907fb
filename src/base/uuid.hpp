#pragma once
#include <string>

namespace base {

// A random version-4 UUID in its canonical 36-character lower-case form.
std::string NewUUIDv4();

}  // namespace base
