// What every sanitized program of the tree starts with, before ASAN_OPTIONS: a check
// built to trap (an illegal instruction) is reported with its stack and file and line,
// as the other findings are, instead of the bare signal.
#include "common/sanitizer.h"

#if GUI_ASAN
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "handle_sigill=1"; }
#endif
