#include "host/shell_display_hook.h"

void ShellOnDisplayUpdated(uintptr_t /*arg*/) {}
