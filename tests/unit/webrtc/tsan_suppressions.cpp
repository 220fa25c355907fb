// These tests run whole connections: GLib and libnice are not built with ThreadSanitizer and
// their own locks are invisible to it, so accesses made inside them look like races. Our
// code's accesses are still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libnice.so.10\n";
}
