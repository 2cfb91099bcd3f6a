// Linked into the desktop programs of sanitized builds only: see ubsan.supp for the one report
// that is suppressed.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:suppressions=" ORVANE_UBSAN_SUPPRESSIONS; }
