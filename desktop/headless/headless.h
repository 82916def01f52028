// The in-memory backend: the shared loop blocks in poll(); the panel is an image in
// memory and its input comes from PanelInjectInput / PanelInjectClose.
#pragma once

#include "desktop/backend.h"

namespace desktop::detail {

// The one headless backend (static storage).
BackendImpl& HeadlessBackend();

}  // namespace desktop::detail
