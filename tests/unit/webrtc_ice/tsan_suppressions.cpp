// ThreadSanitizer suppressions for this binary, which runs libnice agents.
#include "support/glib_tsan_suppressions.hpp"
