// The FLTK backend: a real panel window on the X display. Window-system events are
// collected into the shared loop as window messages; the wait blocks in Fl::wait.
#pragma once

#include "desktop/backend.h"

namespace desktop::detail {

// The one FLTK backend (static storage).
BackendImpl& FltkBackend();

}  // namespace desktop::detail
