// ThreadSanitizer suppressions for this binary, which runs whole connections.
#include "support/glib_tsan_suppressions.hpp"
