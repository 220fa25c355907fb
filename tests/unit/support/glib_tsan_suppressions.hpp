#pragma once
// Include from exactly one source file of a test binary that runs GLib or libnice.
// GLib and libnice are not built with ThreadSanitizer: their own locks (futex-based GMutex)
// are invisible to it, so accesses made inside them look like races. Our code's accesses are
// still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libnice.so.10\n";
}
