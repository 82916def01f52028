// The in-memory backend: window messages in a FIFO, timers on the desktop clock.
#pragma once

#include "desktop/backend.h"

namespace desktop::detail {

// The one headless backend (static storage).
BackendImpl& HeadlessBackend();

}  // namespace desktop::detail
