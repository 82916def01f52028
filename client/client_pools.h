// guiclient's engine pools. The project is received, not compiled in: the pools must
// hold whatever a host sends, so they are far larger than guihost's, which fit its own
// project. Formatted by the first session only; later sessions reuse them. The buffers
// are static storage without an initialiser: what no session has touched stays out of
// memory.
#pragma once

#include <cstdint>

uint8_t ClientConfigurePools();
